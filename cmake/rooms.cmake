# Each target compiles against a folder of its own in the build tree that
# holds links to exactly the rooms (top-level source folders, or single
# files) it may include from, so "tests/x.h" does not resolve in report/.
# Sources keep including "platform/x.h", "string_store/x.h" as before.
#   vordax_rooms(target room...)
function(vordax_rooms target)
  set(dir ${PROJECT_BINARY_DIR}/rooms/${target})
  file(REMOVE_RECURSE ${dir})
  foreach(room IN LISTS ARGN)
    cmake_path(GET room PARENT_PATH parent)
    file(MAKE_DIRECTORY ${dir}/${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${room} ${dir}/${room} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
