// The LTX parser on any bytes. A load either fails and leaves the file object empty, or yields
// sorted, well-formed sections that, written back as plain LTX, load to exactly the same
// content.
#include <cstdlib>
#include <string>

#include "fuzz.h"
#include "xr_ascii.h"
#include "xr_ini_file.h"

using namespace brakka;

namespace {

// Includes are looked up beside this path, in a folder that does not exist.
const char fuzz_path[] = "\\brakka-fuzz-no-such-folder\\input.ltx";

bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '$' ||
           c == '_' || c == '-' || c == '?' || c == ':' || c == '.' || c == '\\';
}

void check_sorted(const xr_ini_file& ini)
{
    const auto& sections = ini.sections();
    for (size_t i = 0; i != sections.size(); ++i) {
        const xr_ini_file::section& s = *sections[i];
        fail_if(s.name.empty() || s.name.size() > xr_ini_file::max_name);
        for (char c : s.name)
            fail_if(!is_name_char(c));
        fail_if(i != 0 && ascii_icompare(sections[i - 1]->name, s.name) >= 0);
        for (size_t j = 0; j != s.items.size(); ++j) {
            fail_if(s.items[j]->name.empty());
            fail_if(j != 0 && ascii_icompare(s.items[j - 1]->name, s.items[j]->name) >= 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    xr_ini_file ini;
    if (!ini.load(fuzz_path, data, size)) {
        fail_if(!ini.empty());
        return 0;
    }
    check_sorted(ini);

    // Inheritance is already resolved, so plain sections and items say everything.
    std::string text;
    for (const auto& s : ini.sections()) {
        text += "[" + s->name + "]\n";
        for (const auto& item : s->items)
            text += item->name + "=" + item->value + "\n";
    }
    xr_ini_file again;
    fail_if(!again.load(fuzz_path, text.data(), text.size()));
    fail_if(again.sections().size() != ini.sections().size());
    for (size_t i = 0; i != ini.sections().size(); ++i) {
        const xr_ini_file::section& a = *ini.sections()[i];
        const xr_ini_file::section& b = *again.sections()[i];
        fail_if(a.name != b.name || a.items.size() != b.items.size());
        for (size_t j = 0; j != a.items.size(); ++j)
            fail_if(a.items[j]->name != b.items[j]->name || a.items[j]->value != b.items[j]->value);
    }
    return 0;
}

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    const char* texts[] = {
        "; motion definitions\r\n"
        "[partition]\r\nlegs\r\ntorso\r\n"
        "[legs]\r\nbip01_l_thigh\r\nbip01_r_thigh\r\n"
        "[torso]\r\nbip01_spine\r\n"
        "[cycle]\r\nidle\r\nrun = run_fast\r\n"
        "[fx]\r\n"
        "[idle]\r\nmotion = idle\r\npart = --none--\r\nspeed = 1.0\r\npower = 1\r\naccrue = 2\r\n"
        "falloff = 2\r\nstop@end = yes\r\n"
        "[run_fast]:idle\r\nmotion = RUN\r\npart = legs\r\n",
        "[a]\nx=1 ; c\n// comment\n[b] : a , nope\ny = 2 # trailing\n[c]:a,b\nMid\nzeta=\nalpha = v=w\n",
        "#include \"other.ltx\"\n[s]\nx=1\n",
        "[a]\n[A]\n",
        "x=1\n",
        "[s]\rx=1\ry=2\r",
    };
    for (const char* t : texts) {
        std::string s(t);
        seeds.emplace_back(s.begin(), s.end());
    }
}
