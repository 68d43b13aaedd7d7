// The motion definitions of an animated OGF v3 model that has no motion-parameter chunk: an LTX
// file beside the model, named like it with the extension ".ltx".
//
// [partition] lists the partitions by item name, each with a section of its own listing its
// bones by item name. [cycle] (partition motions) and [fx] (bone motions) map motion names to
// their sections (an empty value: the section named like the motion), which hold "motion",
// "part" or "bone", "speed", "power", "accrue", "falloff" and "stop@end". Items are visited in
// the parser's sorted order, not in file order.
#include <charconv>
#include <cstring>

#include "xr_ascii.h"
#include "xr_file_system.h"
#include "xr_ini_file.h"
#include "xr_log.h"
#include "xr_ogf_v3.h"

namespace brakka {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// C's atof without its locale: leading white space, a sign, the longest decimal number there
// (0 when there is none).
f32 number_value(const char* text)
{
    const char* p = text;
    while (is_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p == '+' || *p == '-')
        return 0;
    double value = 0;
    const char* end = p + std::strlen(p);
    if (std::from_chars(p, end, value, std::chars_format::general).ec != std::errc())
        return 0;
    return f32(negative ? -value : value);
}

}  // namespace

void xr_ogf_v3::read_motion_defs()
{
    std::string folder, name;
    xr_file_system::split_path(m_path.c_str(), &folder, &name);
    const std::string ltx_path = folder + name + ".ltx";

    xr_ini_file ini;
    if (!ini.load(ltx_path.c_str())) {
        log_message("cannot open %s", ltx_path.c_str());
        throw xr_error();
    }

    const size_t partition_count = ini.item_count("partition");
    if (partition_count == 0) {
        log_message("empty partition section");
        throw xr_error();
    }
    for (size_t i = 0; i != partition_count; ++i) {
        const char* section = nullptr;
        ini.item_at("partition", i, &section, nullptr);
        const size_t bone_count = ini.item_count(section);
        if (bone_count == 0) {
            log_message("empty partition section %s", section);
            throw xr_error();
        }
        auto part = std::make_unique<partition_io>();
        part->name() = section;
        for (size_t j = 0; j != bone_count; ++j) {
            const char* bone_name = nullptr;
            ini.item_at(section, j, &bone_name, nullptr);
            bool known = false;
            for (const auto& bone : m_bones) {
                if (bone->name() == bone_name) {
                    known = true;
                    break;
                }
            }
            if (!known) {
                log_message("unknown bone %s in partition %s", bone_name, section);
                throw xr_error();
            }
            part->add_bone(bone_name);
        }
        m_partitions.push_back(std::move(part));
    }
    for (size_t i = 0; i != m_partitions.size(); ++i)
        m_partitions[i]->set_id(u16(i));

    for (const char* kind : {"cycle", "fx"}) {
        const bool fx = std::strcmp(kind, "fx") == 0;
        if (!ini.section_exist(kind)) {
            log_message("empty motion defs section %s", kind);
            throw xr_error();
        }
        const size_t count = ini.item_count(kind);
        m_motions.reserve(m_motions.size() + count);
        for (size_t i = 0; i != count; ++i) {
            const char* motion_name = nullptr;
            const char* value = nullptr;
            ini.item_at(kind, i, &motion_name, &value);
            const char* section = value && *value ? value : motion_name;
            const char* stored_name = ini.get_string(section, "motion");
            check(ascii_iequal(stored_name, motion_name), "section %s defines motion %s where %s is read", section,
                  stored_name, motion_name);

            auto motion = std::make_unique<motion_io>();
            if (!fx) {
                const char* part = ini.get_string(section, "part");
                if (std::strstr(part, "--none--")) {
                    motion->flags() = 0;
                    motion->bone_or_part() = -1;
                } else {
                    const xr_partition* found = nullptr;
                    for (const auto& p : m_partitions) {
                        if (p->name() == part) {
                            found = p.get();
                            break;
                        }
                    }
                    if (!found) {
                        log_message("unknown partition %s in motion %s", part, motion_name);
                        throw xr_error();
                    }
                    motion->flags() = 0;
                    motion->bone_or_part() = s16(found->id());
                }
            } else {
                const char* bone_name = ini.get_string(section, "bone");
                const xr_bone* found = nullptr;
                for (const auto& bone : m_bones) {
                    if (bone->name() == bone_name) {
                        found = bone.get();
                        break;
                    }
                }
                if (!found) {
                    log_message("unknown bone %s in motion %s", bone_name, motion_name);
                    throw xr_error();
                }
                motion->flags() = xr_skl_motion::flag_fx;
                motion->bone_or_part() = s16(found->id());
            }
            motion->speed() = number_value(ini.get_string(section, "speed"));
            motion->power() = number_value(ini.get_string(section, "power"));
            motion->accrue() = number_value(ini.get_string(section, "accrue"));
            motion->falloff() = number_value(ini.get_string(section, "falloff"));
            if (ini.get_bool(section, "stop@end"))
                motion->flags() |= xr_skl_motion::flag_stop_at_end;
            motion->name() = motion_name;
            m_motions.push_back(std::move(motion));
        }
    }
}

}  // namespace brakka
