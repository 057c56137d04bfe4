# The compiler cache, when ccache is installed: a fresh checkout at any path
# reuses the objects another checkout compiled. Its cache lives outside the
# checkout (~/.cache/ccache). Paths below PELMORA_ROOT are hashed relative
# to the build folder (CCACHE_BASEDIR) and the build folder's own path is not
# hashed (CCACHE_NOHASHDIR); -ffile-prefix-map keeps the checkout's absolute
# path out of __FILE__ and the debug information, so an object compiled in
# one checkout is right for every other. Include it with PELMORA_ROOT set.
add_compile_options(-ffile-prefix-map=${PELMORA_ROOT}/=)
find_program(PELMORA_CCACHE ccache)
if(PELMORA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(PELMORA_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PELMORA_ROOT} CCACHE_NOHASHDIR=1
      ${PELMORA_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${PELMORA_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${PELMORA_CCACHE_LAUNCHER})
endif()
