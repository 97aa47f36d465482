# Installs the build tree into a fresh temporary prefix and builds the applications in app/
# against it, once with C alone and once with C and C++. Run with cmake -P (see
# CMakeLists.txt for the variables).

function(fail)
  file(REMOVE_RECURSE "${WORK}")
  message(FATAL_ERROR "package test: ${ARGN}")
endfunction()

# Runs a command with a time limit; fails the test on a non-zero exit. The output is
# returned in OUT.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 120)
  if(NOT rc STREQUAL "0")
    fail("${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
endfunction()

if(DEFINED ENV{TMPDIR})
  set(tmp_root "$ENV{TMPDIR}")
else()
  set(tmp_root "/tmp")
endif()
string(RANDOM LENGTH 12 suffix)
set(WORK "${tmp_root}/costack-package-${suffix}")
if(EXISTS "${WORK}")
  fail("${WORK} exists already")
endif()
file(MAKE_DIRECTORY "${WORK}")
set(prefix "${WORK}/prefix")

run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# What the install must hold, and what it must not.
foreach(f
    "${LIBDIR}/libcostack.a"
    "${INCLUDEDIR}/costack/co_canopen.h"
    "${INCLUDEDIR}/costack/co_datatype.h"
    "${INCLUDEDIR}/costack/co_odaccess.h"
    "${INCLUDEDIR}/costack/gen_define.h"
    "${INCLUDEDIR}/costack/codrv_wire.h"
    "${LIBDIR}/cmake/costack/costackConfig.cmake"
    "${LIBDIR}/cmake/costack/costackConfigVersion.cmake"
    "${LIBDIR}/cmake/costack/costackTargets.cmake"
    "${BINDIR}/tarvo-demo"
    "${BINDIR}/cansim"
    "${BINDIR}/comaster"
    "${BINDIR}/codevgen"
    "${INCLUDEDIR}/costack/co_odcheck.h"
    "${LIBDIR}/cmake/costack/costackGenerate.cmake"
    "${DATADIR}/tarvo/tarvo-demo.eds")
  if(NOT EXISTS "${prefix}/${f}")
    fail("${f} is not installed")
  endif()
endforeach()
file(GLOB_RECURSE internal "${prefix}/*/ico_*.h" "${prefix}/*/codrv_linux.h")
if(internal)
  fail("internal headers installed: ${internal}")
endif()

# Configures the applications in app/ against the installed package; `eds` and `options`
# (codevgen's, separated by |) give gen_app its tables.
function(configure_apps what build with_cxx eds options)
  run("configure (${what})" ${CMAKE_COMMAND} -S "${APP_DIR}" -B "${build}" -G "${GENERATOR}"
      "-DCMAKE_PREFIX_PATH=${prefix}"
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
      "-DCMAKE_C_COMPILER=${C_COMPILER}"
      "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
      "-DCMAKE_C_FLAGS=${APP_FLAGS}"
      "-DCMAKE_CXX_FLAGS=${APP_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${APP_FLAGS}"
      "-DWITH_CXX=${with_cxx}"
      "-DDEVICE_EDS=${eds}"
      "-DDEVICE_OPTIONS=${options}")
endfunction()

function(build_apps name with_cxx)
  set(build "${WORK}/${name}")
  configure_apps(${name} "${build}" ${with_cxx} "${prefix}/${DATADIR}/tarvo/tarvo-demo.eds"
    "--node-id|32|--size|0x2001=256|--size|0x2003=256|--size|0x2004=256|--size|0x2100=100")
  # The package found must be the one just installed.
  file(STRINGS "${build}/CMakeCache.txt" found REGEX "^costack_DIR:")
  if(NOT found STREQUAL "costack_DIR:PATH=${prefix}/${LIBDIR}/cmake/costack")
    fail("found another costack package: ${found}")
  endif()
  run("build (${name})" ${CMAKE_COMMAND} --build "${build}")

  run("c_app (${name})" "${build}/c_app")
  if(NOT OUT MATCHES "^costack from C: device type 0x000F0191, 0x2000 = 42, 0x3000 -> 4, bytes 0x12345678\n$")
    fail("c_app printed: ${OUT}")
  endif()
  if(with_cxx)
    run("cpp_app" "${build}/cpp_app")
    if(NOT OUT MATCHES "^costack from C\\+\\+: 0x2000 default 500, timer fired after [0-9]+ ticks\n$")
      fail("cpp_app printed: ${OUT}")
    endif()
    run("gen_app" "${build}/gen_app")
    if(NOT OUT MATCHES "^costack from an EDS: device type 0x00820191, heartbeat 1000 ms, SDO on 0x620\n$")
      fail("gen_app printed: ${OUT}")
    endif()
  elseif(EXISTS "${build}/cpp_app")
    fail("C-only configuration built the C++ application")
  endif()
endfunction()

build_apps(c-only OFF)
build_apps(c-and-cxx ON)

# Tables of another device than the one the installed stack is sized for do not compile.
set(build "${WORK}/other-device")
configure_apps("other device" "${build}" ON "${OTHER_EDS}" "--node-id|16|--size|0x2003=16")
execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" --target gen_app
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(rc STREQUAL "0" OR NOT "${out}${err}" MATCHES "the stack was built with another device's gen_define.h")
  fail("another device's tables built against the installed stack (${rc}):\n${out}\n${err}")
endif()

file(REMOVE_RECURSE "${WORK}")
message(STATUS "package test: installed, C and C++ applications built and run")
