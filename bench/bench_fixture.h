#pragma once
// The generated index most benches search: one NTFS volume "C:" filled by the fixture generator
// with seed 11, loaded and built as a finished rebuild leaves it.
#include <cstdint>

#include "db/db_internal.h"
#include "support/db_fixture.h"

inline fixture_spec bench_generated_spec(int32_t folders, int32_t files, uint32_t layout = 0x2505)
{
    fixture_spec spec;
    spec.layout_flags = layout;
    spec.loaded_and_built = true;
    fixture_index ntfs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    spec.indexes = {ntfs};
    fixture_generate(&spec, 0, "C:", 11, folders, files);
    return spec;
}
