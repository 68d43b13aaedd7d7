// The alias file parser on any bytes. A parse either fails and leaves no alias, or yields
// aliases that, written back in the file's own syntax, parse to exactly the same list.
#include <cstdlib>
#include <string>

#include "fuzz.h"
#include "xr_file_system.h"

using namespace brakka;

namespace {

bool valid_name(const std::string& name)
{
    if (name.size() < 3 || name.front() != '$' || name.back() != '$')
        return false;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    xr_file_system fs;
    fs.add_alias("$fs_root$", "c:\\game\\", "");
    if (!fs.parse_alias_file(data, size)) {
        fail_if(!fs.aliases().empty());
        return 0;
    }

    // Each path is literal text ending in a backslash (or empty), so it can stand as a root
    // with an empty add and comes back unchanged.
    std::string text;
    for (size_t i = 1; i < fs.aliases().size(); ++i) {
        const xr_path_alias& a = *fs.aliases()[i];
        fail_if(!valid_name(a.name));
        fail_if(!a.path.empty() && a.path.back() != '\\');
        text += a.name + "=true|false|" + a.path + "||" + a.third + "|" + a.fourth + "\r\n";
    }
    for (size_t i = 0; i != fs.aliases().size(); ++i) {
        for (size_t j = 0; j != i; ++j)
            fail_if(fs.aliases()[i]->name == fs.aliases()[j]->name);
    }

    xr_file_system again;
    again.add_alias("$fs_root$", "c:\\game\\", "");
    fail_if(!again.parse_alias_file(text.data(), text.size()));
    fail_if(again.aliases().size() != fs.aliases().size());
    for (size_t i = 0; i != fs.aliases().size(); ++i) {
        const xr_path_alias& a = *fs.aliases()[i];
        const xr_path_alias& b = *again.aliases()[i];
        fail_if(a.name != b.name || a.path != b.path || a.third != b.third || a.fourth != b.fourth);
    }
    return 0;
}

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    const char* texts[] = {
        "; default paths\r\n"
        "$logs$ = true| false| $fs_root$| logs\\\r\n"
        "$game_meshes$ = true| false| $fs_root$| gamedata\\meshes\\\r\n"
        "$game_textures$ = true| false| $fs_root$| gamedata\\textures\\\r\n"
        "$import$ = true| false| $fs_root$| import\\\r\n",
        "$data$=a|b|C:\\data|sub|third|fourth\n$more$=a|b|$data$|x |y\n\n  $indented$=a|b|r\n",
        "$a$=a|b|r|",
        "$a$ = true |false| r|\r\n",
        "$a$=a|b|r\n$a$=a|b|r\n",
    };
    for (const char* t : texts) {
        std::string s(t);
        seeds.emplace_back(s.begin(), s.end());
    }
}
