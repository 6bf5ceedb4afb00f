# pellvane_embed_pages(<target> <dist folder> <generated .cpp> <stamp or "">)
# Adds a static library <target> holding the pages of <dist folder>, embedded
# by the embed_pages tool whenever the folder's build (stamp) or the tool changes.
function(pellvane_embed_pages target dist output stamp)
  # A folder that a build step rewrites is tracked by its stamp: its files may
  # change names from one build to the next.
  if(stamp)
    set(dist_files ${stamp})
  else()
    file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${dist}/*)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND embed_pages ${dist} ${output}
    DEPENDS embed_pages ${dist_files}
    COMMENT "Embedding the pages of ${dist}"
    VERBATIM)
  add_library(${target} STATIC ${output} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embedded_pages.h)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE pellvane_options)
endfunction()
