# Windows-only build pieces.

# quorval_add_windows_manifest(<target> <resource id>)
# The application manifest (asInvoker, common controls 6.0.0.0): resource 1
# for a program, 2 for a DLL. MSVC's linker writes one by itself; MinGW's
# does not, so it goes in as a resource beside JUCE's version resource.
function(quorval_add_windows_manifest target id)
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc")
    file(WRITE "${rc}.in" "${id} 24 \"${QUORVAL_WINDOWS_MANIFEST}\"\n")
    configure_file("${rc}.in" "${rc}" COPYONLY)
    target_sources(${target} PRIVATE "${rc}")
    set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${QUORVAL_WINDOWS_MANIFEST}")
endfunction()
set(QUORVAL_WINDOWS_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/windows/quorval.manifest")
