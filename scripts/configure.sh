#!/usr/bin/env bash
# Sourced by the build scripts: qxi_configure DIR [CMAKE_ARGS...] configures a
# build tree. New trees use Ninja and lld, which build and link the many test
# programs markedly faster than Makefiles and the default linker; a tree made
# earlier keeps its generator, since CMake cannot switch one in place.
qxi_configure() {
  local dir=$1
  shift
  local generator=()
  [ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
  cmake -S . -B "$dir" "${generator[@]}" -DQXI_LINKER=lld "$@" >/dev/null
}
