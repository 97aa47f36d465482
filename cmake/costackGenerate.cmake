# costack_generate(<target> EDS <file> [OUTPUT_DIR <dir>] [OPTIONS <codevgen options>...])
#
# Runs codevgen on the device's EDS or DCF at build time, adds the generated
# gen_objdict.cpp to <target> and the folder of the three generated files to its include
# path. Also defines the target <target>_od (the generation) and sets <target>_OD_DIR in the
# caller's scope. The stack <target> links must be built for the same gen_define.h: the
# generated source refuses to compile against a stack sized for another device.
#
#   add_executable(mydevice main.cpp)
#   costack_generate(mydevice EDS ${CMAKE_CURRENT_SOURCE_DIR}/mydevice.eds OPTIONS --node-id 5)
#   target_link_libraries(mydevice PRIVATE costack::costack)
function(costack_generate target)
  cmake_parse_arguments(G "" "EDS;OUTPUT_DIR" "OPTIONS" ${ARGN})
  if(NOT G_EDS)
    message(FATAL_ERROR "costack_generate(${target}): EDS <file> is required")
  endif()
  if(NOT G_OUTPUT_DIR)
    set(G_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/${target}_od)
  endif()
  set(files ${G_OUTPUT_DIR}/gen_define.h ${G_OUTPUT_DIR}/gen_objdict.h
            ${G_OUTPUT_DIR}/gen_objdict.cpp)
  add_custom_command(
    OUTPUT ${files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${G_OUTPUT_DIR}
    COMMAND $<TARGET_FILE:costack::codevgen> ${G_OPTIONS} -o ${G_OUTPUT_DIR} ${G_EDS}
    DEPENDS ${G_EDS} costack::codevgen
    COMMENT "Generating the object dictionary of ${target} from ${G_EDS}"
    VERBATIM)
  add_custom_target(${target}_od DEPENDS ${files})
  target_sources(${target} PRIVATE ${G_OUTPUT_DIR}/gen_objdict.cpp)
  # Before every other folder, so that gen_define.h and gen_objdict.h are these.
  target_include_directories(${target} BEFORE PUBLIC ${G_OUTPUT_DIR})
  add_dependencies(${target} ${target}_od)
  set(${target}_OD_DIR ${G_OUTPUT_DIR} PARENT_SCOPE)
endfunction()
