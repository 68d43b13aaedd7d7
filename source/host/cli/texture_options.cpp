/*
 * Connects the texture options of a command to the loading of images. Parsing fills a
 * texture_request, textures_folder settles which folder it means, and load_document_textures reads
 * the found textures from such a folder and prints the warnings. A missing or unusable alias file
 * gives an empty folder, not an error.
 */
#include "texture_options.h"

#include <filesystem>
#include <iostream>

#include <CLI/CLI.hpp>

#include "plugin_library.h"
#include "xr_file_system.h"

namespace brakka::host {

namespace fs = std::filesystem;

void add_texture_options(CLI::App& command, texture_request& request)
{
    // CLI11 writes through references to the request's fields while it parses, so the request must
    // outlive that parse.
    CLI::Option* folder =
        command
            .add_option("--textures", request.folder,
                        "The game's unpacked textures folder: a document shows each material's texture found there "
                        "(default: the $game_textures$ folder of xray_path.ltx, when it exists)")
            ->check(CLI::ExistingDirectory.description(""))
            ->type_name("DIR");
    CLI::Option* none = command.add_flag("--no-textures", request.none, "Put no textures in the document");
    folder->excludes(none);
}

std::string textures_folder(const texture_request& request, const std::string& root)
{
    if (request.none)
        return "";
    if (!request.folder.empty())
        return request.folder;
    // The alias file as the plug-ins read it, through the library's file system.
    std::error_code ec;
    fs::path folder = root.empty() ? program_folder() : fs::absolute(root, ec);
    fs::path alias_file = folder / "xray_path.ltx";
    // A failed fs::absolute has to be seen first, because is_regular_file sets ec anew and would
    // wipe that error out.
    if (ec || !fs::is_regular_file(alias_file, ec))
        return "";
    xr_file_system file_system;
    std::string path;
    if (!file_system.initialize(alias_file.c_str()) || !file_system.resolve_path("$game_textures$", "", path))
        return "";
    return find_windows_folder(path);
}

document_textures load_document_textures(const std::vector<material_texture>& found, const std::string& folder)
{
    std::vector<std::string> warnings;
    document_textures textures = load_textures(found, folder, warnings);
    for (const std::string& w : warnings)
        std::cerr << "brakka: " << w << '\n';
    std::cerr << std::flush;
    return textures;
}

}  // namespace brakka::host
