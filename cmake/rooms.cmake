# Each target compiles against a folder of its own in the build tree that
# holds links to exactly the rooms (top-level source folders, or single
# files) it may include from, so "tests/x.h" does not resolve in report/.
# Sources keep including "platform/x.h", "string_store/x.h" as before.
#   vordax_rooms(target room... [EXCEPT file...])
# A room with an EXCEPT file in it is linked entry by entry, leaving that
# file out (the store's internal view, for instance).
function(vordax_rooms target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCEPT")
  set(dir ${PROJECT_BINARY_DIR}/rooms/${target})
  file(REMOVE_RECURSE ${dir})
  foreach(room IN LISTS arg_UNPARSED_ARGUMENTS)
    cmake_path(GET room PARENT_PATH parent)
    file(MAKE_DIRECTORY ${dir}/${parent})
    set(left_out "")
    foreach(file IN LISTS arg_EXCEPT)
      cmake_path(IS_PREFIX room "${file}" NORMALIZE in_room)
      if(in_room)
        list(APPEND left_out ${PROJECT_SOURCE_DIR}/${file})
      endif()
    endforeach()
    if(NOT left_out)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${room} ${dir}/${room} SYMBOLIC)
      continue()
    endif()
    file(MAKE_DIRECTORY ${dir}/${room})
    # A file added to the room later appears at the next build.
    file(GLOB entries CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${room}/*)
    list(REMOVE_ITEM entries ${left_out})
    foreach(entry IN LISTS entries)
      cmake_path(GET entry FILENAME name)
      file(CREATE_LINK ${entry} ${dir}/${room}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
