#!/usr/bin/env bash
# Builds the libFuzzer target for the request reader and parser with clang and
# runs it for the given number of seconds (default 600). Findings land in
# build/fuzz/findings, the growing corpus in build/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_httprequest

corpus=build/fuzz/corpus
findings=build/fuzz/findings
mkdir -p "$corpus" "$findings"
# A few real requests to start from.
printf '\x10GET /id5/store/outcomelist.php?from=1 HTTP/1.1\r\nHost: localhost:8051\r\nCookie: session=abc; Lang=ru\r\n\r\n' > "$corpus/seed-get"
printf '\x03POST /api/printer/sale HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nhello' > "$corpus/seed-post"
printf '\x01200\ncontent-type: text/html\n\n<html></html>' > "$corpus/seed-stored"
# Shapes that must be refused: a lone CR, white space before the colon, chunk
# sizes with a prefix or a sign.
printf '\x03POST / HTTP/1.1\r\nX-A: a\rContent-Length: 2\r\n\r\nab' > "$corpus/seed-lone-cr"
printf '\x03POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n' > "$corpus/seed-space-colon"
printf '\x03POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0x2\r\nab\r\n0\r\n\r\n' > "$corpus/seed-chunk-0x"
printf '\x03POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n+2\r\nab\r\n0\r\n\r\n' > "$corpus/seed-chunk-sign"

ASAN_OPTIONS=detect_leaks=1 ./build/fuzz/tests/fuzz/fuzz_httprequest \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$corpus"
