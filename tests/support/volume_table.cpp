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
    std::string line = guid + "\t" + stem + ".img\t" + stem + ".journal\t" + fields;
    if (!os_volume_image_register_line(line.c_str())) return false;
    names_.push_back(guid);
    return true;
}

bool VolumeTable::letter(const std::string &letter, const std::string &fields)
{
    std::string line = letter + "\t" + fields;
    if (!os_volume_image_register_line(line.c_str())) return false;
    names_.push_back(letter);
    return true;
}

std::string volume_table_guid(int n)
{
    char text[64];
    snprintf(text, sizeof text, "\\\\?\\Volume{%08x-2222-3333-4444-555555555555}", n);
    return text;
}
