# fixture_helpers.sh - what the JPEG 2000 fixture scripts share: making a
# fixture directory once per text of its script (built aside, renamed into
# place, so concurrent runs are safe), a peer decoder's output as one PGX
# file a component, and the code-stream cut out of a JP2-family file.

# fixture_begin OUT: ends the script when OUT holds what this text of the
# script (and of these helpers) made; otherwise sets `tmp` to a directory
# beside OUT that is removed on exit unless fixture_end puts it in place.
fixture_begin() {
  out=$1
  local here
  here=$(dirname "${BASH_SOURCE[0]}")
  stamp=$(cat "$0" "$here/fixture_helpers.sh" "$here/jp2_codestream.py" | sha1sum | cut -d' ' -f1)
  [ "$(cat "$out/done" 2>/dev/null)" = "$stamp" ] && exit 0
  tmp=$(mktemp -d "${out%/}.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
}

# fixture_end: stamps `tmp` and renames it to OUT.
fixture_end() {
  echo "$stamp" > "$tmp/done"
  rm -rf "$out"
  mv "$tmp" "$out" || true
  trap - EXIT
}

# peer_pgx PEER STREAM PREFIX [ARGS...]: decodes STREAM with PEER (opj or
# grk, the latter on one thread) and its further arguments into PREFIX_C.pgx
# for each component C. Fails, writing nothing, when the peer refuses.
peer_pgx() {
  local peer=$1 in=$2 prefix=$3 d p
  shift 3
  local threads=()
  [ "$peer" = grk ] && threads=(-H 1)
  d=$(mktemp -d "$prefix.XXXXXX")
  if ! "${peer}_decompress" -i "$in" -o "$d/out.pgx" "${threads[@]}" "$@" >/dev/null 2>&1; then
    rm -rf "$d"
    return 1
  fi
  # A single component comes out without an index.
  [ -f "$d/out.pgx" ] && mv "$d/out.pgx" "$d/out_0.pgx"
  for p in "$d"/out_*.pgx; do
    [ -f "$p" ] && mv "$p" "${prefix}_${p##*/out_}"
  done
  rm -rf "$d"
}

# jp2_codestream FILE OUT: the first contiguous code-stream box of FILE.
jp2_codestream() {
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/jp2_codestream.py" "$1" "$2"
}
