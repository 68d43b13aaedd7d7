/*
 * Converts surface records between the .object file's three forms and one set of members. The two
 * older forms lack some fields, which their loaders fill with fixed defaults, and save writes the
 * current form only.
 */
#include "xr_surface.h"

#include "xr_log.h"
#include "xr_reader.h"
#include "xr_writer.h"

namespace brakka {

namespace {

// The further count is always 1 in files we know of; anything above is not a surface.
void read_further_count(xr_reader& r, const std::string& name)
{
    // The name is passed in for the message, so each loader must have read it before coming here.
    u32 further = r.r_u32();
    check(further <= 1, "surface \"%s\" has a further count of %u, above 1", name.c_str(), unsigned(further));
}

}  // namespace

xr_surface::xr_surface(bool skeletal)
    : m_eshader(skeletal ? "models\\model" : "default"), m_cshader("default"),
      m_gamemtl(skeletal ? "default_object" : "default"), m_vmap("Texture"), m_flags(0), m_fvf(default_fvf)
{
}

xr_surface::~xr_surface() = default;

void xr_surface::load(xr_reader& r)
{
    r.read_string(m_name);
    r.read_string(m_eshader);
    r.read_string(m_cshader);
    r.read_string(m_gamemtl);
    r.read_string(m_texture);
    r.read_string(m_vmap);
    m_flags = r.r_u32();
    m_fvf = r.r_u32();
    read_further_count(r, m_name);
}

void xr_surface::load_second_form(xr_reader& r)
{
    r.read_string(m_name);
    r.read_string(m_eshader);
    r.read_string(m_cshader);
    // Set outright, so a surface constructed as skeletal loses its "default_object" here.
    m_gamemtl = "default";
    r.read_string(m_texture);
    r.read_string(m_vmap);
    m_flags = r.r_u32();
    m_fvf = r.r_u32();
    read_further_count(r, m_name);
}

void xr_surface::load_first_form(xr_reader& r)
{
    r.read_string(m_name);
    r.read_string(m_eshader);
    if (r.r_u8() != 0)
        m_flags = sf_two_sided;
    m_fvf = r.r_u32();
    // In this form the further count stands before the texture and vmap names, not at the end of
    // the record.
    read_further_count(r, m_name);
    r.read_string(m_texture);
    r.read_string(m_vmap);
    m_cshader = "default";
    m_gamemtl = "default";
}

void xr_surface::save(xr_writer& w) const
{
    w.w_string(m_name);
    w.w_string(m_eshader);
    w.w_string(m_cshader);
    w.w_string(m_gamemtl);
    w.w_string(m_texture);
    w.w_string(m_vmap);
    w.w_u32(m_flags);
    w.w_u32(m_fvf);
    // The further count, which the loader accepts only up to 1.
    w.w_u32(1);
}

}  // namespace brakka
