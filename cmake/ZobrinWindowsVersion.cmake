# zobrin_windows_version(TARGET DESCRIPTION): a version resource in TARGET's .exe, so that the
# file's properties, installers and support staff see which release it is.
function(zobrin_windows_version target description)
  if(NOT TARGET ${target})
    return()
  endif()
  set(ZOBRIN_RC_NAME ${target})
  set(ZOBRIN_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows_version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
