/*
 * Registers volume and drive-letter lines with the image backend and remembers each accepted
 * line's first field, by which the destructor unregisters it.
 */
#include "support/volume_table.h"

#include <cstdio>

#include "os/os_volume_image.h"

VolumeTable::~VolumeTable()
{
    for (const std::string &name : names_) os_volume_image_unregister(name.c_str());
}

bool VolumeTable::volume(const std::string &guid, const std::string &fields)
{
    std::string stem = files.file("volume" + std::to_string(names_.size()));
    if (!write_file(stem + ".img", "")) return false;
    return add(guid + "\t" + stem + ".img\t" + stem + ".journal\t" + fields);
}

bool VolumeTable::letter(const std::string &letter, const std::string &fields)
{
    return add(letter + "\t" + fields);
}

bool VolumeTable::add(const std::string &line)
{
    // A refused line is not remembered, so the destructor leaves it alone.
    if (!os_volume_image_register_line(line.c_str())) return false;
    names_.push_back(line.substr(0, line.find('\t')));
    return true;
}

std::string volume_table_guid(int n)
{
    char text[64];
    // n is written in hexadecimal: 26 gives 0000001a.
    snprintf(text, sizeof text, "\\\\?\\Volume{%08x-2222-3333-4444-555555555555}", n);
    return text;
}
