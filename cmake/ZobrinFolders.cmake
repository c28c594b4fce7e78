# zobrin_add_folders(DIR...): add_subdirectory for each named folder, in the order given; the
# configuration fails when a folder beside them holds a CMakeLists.txt but is not named, so
# that a new folder's tests or benchmarks never go quietly unbuilt.
function(zobrin_add_folders)
  foreach(_dir ${ARGN})
    add_subdirectory(${_dir})
  endforeach()
  file(GLOB _present LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_dir ${_present})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_dir} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/CMakeLists.txt)
      list(FIND ARGN ${_dir} _at)
      if(_at EQUAL -1)
        message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${_dir} has a CMakeLists.txt but is not in the folder list of ${CMAKE_CURRENT_LIST_FILE}")
      endif()
    endif()
  endforeach()
endfunction()
