# ovm_add_module(<name> SOURCES <file>... DESCRIPTION <file.xml>)
#
# Builds the plugin module <name>.ovm from a module author's sources (plugin classes and their
# registration) on top of ovm::runtime, the way a host expects to find it:
#   - the one export MP_GetFactory, and nothing else in the dynamic symbol table (a linker version
#     script on Linux, a module-definition file naming the module and the export as ordinal 1 on
#     Windows);
#   - the plugin description carried byte for byte: the ELF section GMPXML on Linux, the resource
#     GMPXML 1 (language 1033) beside the manifest on Windows;
#   - the file named <name>.ovm, without the usual "lib" prefix;
#   - on Windows with mingw-w64, the C and C++ runtimes linked in, so that the module imports only
#     the system's own DLLs and loads on a machine that has no compiler;
#   - on Linux, the C++ runtime linked in (unless OVM_STATIC_CXX_RUNTIME is set false), so that the
#     module needs only the C library: it loads into a host whatever C++ runtime the host has, and
#     loading it maps and relocates no shared C++ library. The version script keeps that runtime's
#     symbols to the module.
# Relative paths are taken from the calling folder. Linux (ELF, GNU toolchains) and Windows
# (mingw-w64) are supported.

# The description goes in through the assembler on Linux and the resource compiler on Windows.
get_property(_ovm_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(WIN32 AND NOT "RC" IN_LIST _ovm_languages)
    enable_language(RC)
elseif(NOT WIN32 AND NOT "ASM" IN_LIST _ovm_languages)
    enable_language(ASM)
endif()
unset(_ovm_languages)

function(ovm_add_module name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "SOURCES")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "ovm_add_module(${name}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_SOURCES OR NOT arg_DESCRIPTION)
        message(FATAL_ERROR "ovm_add_module(${name}): SOURCES and DESCRIPTION are required")
    endif()
    if(APPLE)
        message(FATAL_ERROR "ovm_add_module(${name}): modules are built for Linux and Windows only")
    endif()
    cmake_path(ABSOLUTE_PATH arg_DESCRIPTION BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE description)
    if(NOT EXISTS ${description})
        message(FATAL_ERROR "ovm_add_module(${name}): no description file ${description}")
    endif()

    # The parts every module is made of: beside this file in the installed package, in entry/module/
    # of the source tree that ships them.
    set(parts ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/module)
    if(NOT EXISTS ${parts}/ModuleExport.cpp)
        set(parts ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../entry/module)
    endif()
    cmake_path(NORMAL_PATH parts)

    add_library(${name} MODULE ${arg_SOURCES} ${parts}/ModuleExport.cpp)
    target_link_libraries(${name} PRIVATE ovm::runtime)
    # OVM_DESCRIPTION: the description's source, for checks that compare the module with it.
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".ovm" OUTPUT_NAME ${name} OVM_DESCRIPTION ${description})

    if(WIN32)
        set(generated ${CMAKE_CURRENT_BINARY_DIR}/${name}-module)
        set(ovm_module_file ${name}.ovm)
        set(ovm_description ${description})
        set(ovm_manifest ${parts}/Module.manifest)
        configure_file(${parts}/ModuleExports.def.in ${generated}/${name}.def @ONLY)
        configure_file(${parts}/ModuleResources.rc.in ${generated}/${name}.rc @ONLY)
        target_sources(${name} PRIVATE ${generated}/${name}.def ${generated}/${name}.rc)
        set_source_files_properties(${generated}/${name}.rc PROPERTIES
            OBJECT_DEPENDS "${description};${ovm_manifest}")
        if(MINGW)
            target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
        endif()
    else()
        target_sources(${name} PRIVATE ${parts}/DescriptionSection.S)
        # The section's source is shared by every module of a folder, so each one's description
        # counts for all of them; the assembler reads only its own.
        set_property(SOURCE ${parts}/DescriptionSection.S APPEND PROPERTY OBJECT_DEPENDS ${description})
        target_compile_definitions(${name} PRIVATE "$<$<COMPILE_LANGUAGE:ASM>:OVM_DESCRIPTION=\"${description}\">")
        target_link_options(${name} PRIVATE -Wl,--version-script=${parts}/module.map -Wl,--no-undefined)
        if(NOT DEFINED OVM_STATIC_CXX_RUNTIME OR OVM_STATIC_CXX_RUNTIME)
            target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
            # That runtime's own memory, given back when the module is unloaded.
            target_sources(${name} PRIVATE ${parts}/CxxRuntimeRelease.cpp)
        endif()
        set_target_properties(${name} PROPERTIES LINK_DEPENDS ${parts}/module.map)
    endif()
endfunction()
