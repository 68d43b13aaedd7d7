# Compiler flags live here, in one place.

function(brakka_global_flags)
  # "[bug]" lines name sources relative to the project, not to the machine that built them.
  add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  if(BRAKKA_FUZZ)
    # Coverage for the fuzzer in every library; the fuzz targets add the fuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link)
    set(BRAKKA_SANITIZE ON PARENT_SCOPE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    return()
  endif()
  if(BRAKKA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endfunction()

# Warnings for our own targets (not for third-party headers).
function(brakka_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # GCC 12 reports std::string appends as overlapping copies at -O2 (a known false positive).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(BRAKKA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The sources of one folder; new files are picked up when the build is run again.
function(brakka_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND all ${found})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# A host plug-in: a module named exactly as the host expects, exporting only its entry points.
# The folder's pelko_*.cpp (the plug-in class: entry, dialogs, dispatch) make the module; its
# other sources (the conversions) make the static library `lib`, which the module and the
# plug-in's tests link, so that they are compiled once.
function(brakka_plugin target dir lib)
  file(GLOB entry CONFIGURE_DEPENDS ${dir}/pelko_*.cpp)
  brakka_sources(rest ${dir})
  if(entry)
    list(REMOVE_ITEM rest ${entry})
  else()
    set(entry ${rest})
    set(rest)
  endif()
  add_library(${target} MODULE ${entry})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target})
  if(rest)
    add_library(${lib} STATIC ${rest})
    target_include_directories(${lib} PUBLIC ${dir})
    target_link_libraries(${lib} PUBLIC plugin_common libbrakka brakka_platform msModelLib)
    brakka_warnings(${lib})
    target_link_libraries(${target} PRIVATE ${lib})
  endif()
  target_link_libraries(${target} PRIVATE plugin_common libbrakka brakka_platform msModelLib)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  # The fuzzer's coverage hooks come from the program that loads the module.
  if(NOT BRAKKA_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  brakka_warnings(${target})
endfunction()

# Sets out to those of the named targets that this build does not make, so that a test, bench
# or fuzz program whose libraries are missing is skipped with a word instead of failing to link.
function(brakka_missing_targets out)
  set(missing)
  foreach(target IN LISTS ARGN)
    if(NOT target STREQUAL "${CMAKE_DL_LIBS}" AND NOT TARGET ${target})
      list(APPEND missing ${target})
    endif()
  endforeach()
  set(${out} ${missing} PARENT_SCOPE)
endfunction()
