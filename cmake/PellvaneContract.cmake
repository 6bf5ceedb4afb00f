# The bridge contract, one source for C++, the pages and the tests:
# src/core/contract/operations.json (every operation name: who may call it, who
# carries it out), texts.json (texts several parts must say alike) and
# routes.json (paths the pages read from the shell's origin). From
# them the core gets generated sources; the pages import the JSON directly.
#
# pellvane_generate_contract(<json dir> <output dir>) writes
#   <output dir>/core/contract/operations_data.cpp  the operation table
#   <output dir>/core/contract/texts.h              texts::k<Name> constants
#   <output dir>/core/contract/page_policy.h        the compiled content policy
#   <output dir>/core/contract/routes.h             routes::k<Name> paths
# at configure time, and again whenever a JSON file changes.
function(pellvane_generate_contract json_dir out_dir)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${json_dir}/operations.json ${json_dir}/texts.json ${json_dir}/page_policy.json
    ${json_dir}/routes.json)

  file(READ ${json_dir}/operations.json operations)
  string(JSON group_count LENGTH "${operations}" groups)
  math(EXPR last_group "${group_count} - 1")
  set(rows "")
  foreach(g RANGE ${last_group})
    string(JSON access GET "${operations}" groups ${g} access)
    string(JSON carrier GET "${operations}" groups ${g} carrier)
    if(access STREQUAL "own command")
      set(access_cpp OwnCommand)
    elseif(access STREQUAL "granted")
      set(access_cpp Granted)
    elseif(access STREQUAL "refused")
      set(access_cpp Refused)
    else()
      message(FATAL_ERROR "operations.json: unknown access \"${access}\"")
    endif()
    if(carrier STREQUAL "file commands")
      set(carrier_cpp FileCommands)
    elseif(carrier STREQUAL "shell")
      set(carrier_cpp Shell)
    elseif(carrier STREQUAL "none")
      set(carrier_cpp None)
    else()
      message(FATAL_ERROR "operations.json: unknown carrier \"${carrier}\"")
    endif()
    string(JSON name_count LENGTH "${operations}" groups ${g} names)
    math(EXPR last_name "${name_count} - 1")
    foreach(n RANGE ${last_name})
      string(JSON name GET "${operations}" groups ${g} names ${n})
      if(NOT name MATCHES "^[a-z][a-z0-9_]*$")
        message(FATAL_ERROR "operations.json: \"${name}\" is not an operation name")
      endif()
      string(APPEND rows "    {\"${name}\", Access::${access_cpp}, Carrier::${carrier_cpp}},\n")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${out_dir}/core/contract/operations_data.cpp CONTENT
"// Generated from src/core/contract/operations.json; do not edit.
#include \"core/contract/operations.h\"

namespace pellvane::core::contract {

std::span<const OperationInfo> allOperations() {
  static constexpr OperationInfo kTable[] = {
${rows}  };
  return kTable;
}

}  // namespace pellvane::core::contract
" @ONLY)

  pellvane_contract_constants(${json_dir}/texts.json texts pellvane::core::texts
    ${out_dir}/core/contract/texts.h)
  pellvane_contract_constants(${json_dir}/page_policy.json policy pellvane::core
    ${out_dir}/core/contract/page_policy.h)
  pellvane_contract_constants(${json_dir}/routes.json routes pellvane::core::routes
    ${out_dir}/core/contract/routes.h)
endfunction()

# The members of the object <member> of <json file>, as
# `inline constexpr std::string_view k<Name>` in <namespace>, into <header>.
function(pellvane_contract_constants json_file member namespace header)
  file(READ ${json_file} json)
  get_filename_component(json_name ${json_file} NAME)
  string(JSON count LENGTH "${json}" ${member})
  math(EXPR last "${count} - 1")
  set(constants "")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${json}" ${member} ${i})
    string(JSON value GET "${json}" ${member} ${key})
    string(SUBSTRING "${key}" 0 1 first)
    string(TOUPPER "${first}" first)
    string(SUBSTRING "${key}" 1 -1 rest)
    if(value MATCHES "\\)text\"" OR value MATCHES "@")
      message(FATAL_ERROR "${json_name}: the text of \"${key}\" cannot be written as a raw string")
    endif()
    string(APPEND constants "inline constexpr std::string_view k${first}${rest} = R\"text(${value})text\";\n")
  endforeach()
  file(CONFIGURE OUTPUT ${header} CONTENT
"#pragma once
// Generated from src/core/contract/${json_name}; do not edit.

#include <string_view>

namespace ${namespace} {

${constants}
}  // namespace ${namespace}
" @ONLY)
endfunction()
