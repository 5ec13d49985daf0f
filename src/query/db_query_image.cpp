// Image terms: the header of an image file.
#include "query/db_query_image.h"

#include <cstring>

#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "query/db_query_op.h"
#include "query/db_query_value.h"
#include "query/image_read.h"

namespace {

// Rebuilds the record's full path in a temporary buffer and reads the header from disk. The result
// is kept in a local so that the buffer is freed on failure too.
int _header_of(const void *file, image_header *header)
{
    utf8_buf path;
    utf8_buf_init(&path);
    _db_get_full_path(&path, file);
    const int ok = image_read_header(path.buf, path.len, header);
    utf8_buf_kill(&path);
    return ok;
}

}  // namespace

int _db_file_dimensions_match(db_query *, const void *file, const db_query_op *op)
{
    image_header h = {};
    if (!_header_of(file, &h)) return 0;
    db_query_dimension d;
    memcpy(&d, _db_query_op_operands(const_cast<db_query_op *>(op)), sizeof(d));
    const uint32_t w = h.width, ht = h.height;
    switch (d.kind) {
    // Strictly smaller: neither side may exceed the limit and both may not equal it. With a limit
    // of 800 x 600, 800 x 599 matches, while 800 x 600 and 801 x 10 do not.
    case 1: return w <= d.min_width && ht <= d.min_height && !(w == d.min_width && ht == d.min_height);
    case 2: return w >= d.max_width && ht >= d.max_height && !(w == d.max_width && ht == d.max_height);
    case 3: return d.min_width <= w && w <= d.max_width && d.min_height <= ht && ht <= d.max_height;
    // A square image is neither landscape here nor portrait below.
    case 4: return w > ht;
    case 5: return w < ht;
    default: return 0;
    }
}

int _db_file_bitdepth_matches(db_query *, const void *file, const db_query_op *op)
{
    image_header h = {};
    if (!_header_of(file, &h)) return 0;
    uint32_t range[2];
    memcpy(range, _db_query_op_operands(const_cast<db_query_op *>(op)), 8);
    // Both bounds are inclusive.
    return range[0] <= h.bits_per_pixel && h.bits_per_pixel <= range[1];
}
