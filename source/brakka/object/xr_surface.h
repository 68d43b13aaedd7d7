// A surface: the material of a group of faces of an editable object. Meshes refer to their
// surfaces by name, so names must be unique within an object once it is saved.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xr_types.h"

namespace brakka {

class xr_reader;
class xr_writer;

class xr_surface {
public:
    enum : u32 {
        sf_two_sided = 1,
    };
    // Position, normal and one texture-coordinate set (Direct3D flexible vertex format).
    static constexpr u32 default_fvf = 0x112;

    // The defaults differ for models with bones (engine shader and game material).
    explicit xr_surface(bool skeletal = false);
    virtual ~xr_surface();

    // One record at the reader's position, in each of the three forms of the .object file.
    // A further count above 1 fails the check; a record cut off by its chunk fails the reader.
    void load(xr_reader& r);              // current form (surfaces chunk 0x0907)
    void load_second_form(xr_reader& r);  // chunk 0x0906: no game material
    void load_first_form(xr_reader& r);   // chunk 0x0905: two-sided byte, no second shader
    // Writes one current-form record.
    void save(xr_writer& w) const;

    std::string& name() { return m_name; }
    const std::string& name() const { return m_name; }
    std::string& eshader() { return m_eshader; }
    const std::string& eshader() const { return m_eshader; }
    std::string& cshader() { return m_cshader; }
    const std::string& cshader() const { return m_cshader; }
    std::string& gamemtl() { return m_gamemtl; }
    const std::string& gamemtl() const { return m_gamemtl; }
    std::string& texture() { return m_texture; }
    const std::string& texture() const { return m_texture; }
    std::string& vmap() { return m_vmap; }
    const std::string& vmap() const { return m_vmap; }
    u32& flags() { return m_flags; }
    u32 flags() const { return m_flags; }
    u32& fvf() { return m_fvf; }
    u32 fvf() const { return m_fvf; }

    bool two_sided() const { return (m_flags & sf_two_sided) != 0; }
    void set_two_sided(bool on) { m_flags = on ? (m_flags | sf_two_sided) : (m_flags & ~u32(sf_two_sided)); }

private:
    std::string m_name;
    std::string m_eshader;
    std::string m_cshader;
    std::string m_gamemtl;
    std::string m_texture;
    std::string m_vmap;
    u32 m_flags;
    u32 m_fvf;
};

using xr_surface_vec = std::vector<std::unique_ptr<xr_surface>>;

}  // namespace brakka
