# vorlu_split_version(TEXT PREFIX): checks that TEXT reads major.minor.patch and sets
# PREFIX_MAJOR, PREFIX_MINOR and PREFIX_PATCH in the caller's scope.
function(vorlu_split_version text prefix)
  if(NOT text MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
    message(FATAL_ERROR "a version must read major.minor.patch, not \"${text}\"")
  endif()
  set(${prefix}_MAJOR "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${prefix}_MINOR "${CMAKE_MATCH_2}" PARENT_SCOPE)
  set(${prefix}_PATCH "${CMAKE_MATCH_3}" PARENT_SCOPE)
endfunction()
