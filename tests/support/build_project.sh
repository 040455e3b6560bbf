# make_build_project SOURCE_DIRECTORY PROJECT: the project's CMake example copied to PROJECT,
# with 60 more sources that draw a warning each, in both its CMake and its Meson build, for the
# tests that build it through the recorder with other tools around it.
make_build_project() {
  local source_directory=$1 project=$2
  rm -rf "$project"
  cp -r "$source_directory/examples/cmake" "$project"
  mkdir "$project/extra"
  for i in $(seq 1 60); do
    printf 'int extra%d(int x) {\n  int unused_%d;\n  return x + %d;\n}\n' "$i" "$i" "$i" \
      >"$project/extra/extra$i.c"
  done
  printf '%s\n' 'file(GLOB extra_sources extra/*.c)' 'add_library(extra STATIC ${extra_sources})' \
    >>"$project/CMakeLists.txt"
  printf "static_library('extra', %s)\n" \
    "$(cd "$project" && printf "'%s', " extra/*.c | sed 's/, $//')" >>"$project/meson.build"
}
