# peer_decode.sh - shell helpers the JPEG 2000 fixture scripts source: a
# peer decoder's output as one PGX file a component, and the code-stream
# cut out of a JP2-family file.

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
  python3 "$(dirname "${BASH_SOURCE[0]}")/jp2_codestream.py" "$1" "$2"
}
