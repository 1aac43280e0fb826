#!/usr/bin/env bash
# examples/parallel-render.sh on one machine under GNU Parallel: a fresh run
# lists every tile and ends in the print; a renderer killed part way leaves
# no image and the recipe run again completes; damaged tiles are listed
# exactly and rendered again. The directory's name has blanks and a quote.
# The log keeps every run; an interrupted run says so; with --proof a proof
# is joined after each batch; the recipe finds the joiner in the build
# beside it when PATH does not hold it; a proof named as a file of the run
# is refused.
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_need "GNU Parallel" parallel
harness_start

n=3
dir="art's prints/A3 plus"
name="sea horse"
location="$dir/$name.wzr"
output="$dir/$name.png"
log="$output.render.log"
recipe=("$WZTILE_EXAMPLES/parallel-render.sh")
cd "$harness_dir"
harness_make_run "$dir" "$name" "$n"
harness_reference_print "$dir" "$name" "$n" reference.png
export PATH=$(dirname "$WZTILE_JOIN"):$PATH

# ---- A fresh run lists all N × N tiles, in tile order, and nothing else.
all=$(harness_tile_names "$dir" "$name" "$n")
harness_same_text "a fresh run lists every tile" "$all" \
  "$("$WZTILE_JOIN" --missing "$location" "$output")"

# ---- A renderer that has written half its image when SIGKILL ends it (as
# a job killed on a busy machine would), each of the three times GNU
# Parallel tries tile (1, 1).
victim="$dir/$name-0001-0001"
printf '%s.wzs' "$victim" > victim
cat > killed-render.sh <<'EOF'
#!/usr/bin/env bash
set -eu
if [ "$1" = "$(cat victim)" ] && [ -e kill-switch ]; then
  "$WZTILE_DEMO_RENDER" "$1" "$2" whole.png
  head -c $(($(stat -c %s whole.png) / 2)) whole.png > "$3"
  kill -KILL $$
fi
exec "$WZTILE_DEMO_RENDER" "$@"
EOF
chmod +x killed-render.sh
touch kill-switch
if "${recipe[@]}" "$location" "$output" -- "$PWD/killed-render.sh" {}.wzs {}.wzr {}.png \
     2> recipe.err; then
  harness_fail "the recipe ended well though a render was killed"
fi
grep -q 'renders failed' recipe.err || harness_fail "no message of the failed render: $(cat recipe.err)"
# The renderer did write half an image, under the name the recipe gave it.
[ -s "$victim.part.png" ] || harness_fail "the killed renderer wrote nothing"
[ ! -e "$victim.png" ] || harness_fail "the killed render left $victim.png"
[ ! -e "$output" ] || harness_fail "the recipe joined with a tile missing"
harness_same_text "only the killed tile is listed" "$victim" \
  "$("$WZTILE_JOIN" --missing "$location" "$output")"

# Run again, it renders that tile alone and joins.
rm kill-switch
"${recipe[@]}" "$location" "$output" -- "$WZTILE_DEMO_RENDER" {}.wzs {}.wzr {}.png 2> recipe.err ||
  harness_fail "the recipe run again failed: $(cat recipe.err)"
# The records of each run, after the line that marks its start: RUN is the
# run's number, counted from 1.
run_records() {
  awk -v run="$1" '/^# .* run started: / { seen++ } /^#/ { next } seen == run' "$log"
}
renders=$(run_records 2 | wc -l)
[ "$renders" -eq 1 ] || harness_fail "the recipe run again rendered $renders tiles, not 1"
# The first run's records are still there: eight renders that succeeded,
# and the killed one's last try with the status of a death by SIGKILL.
first=$(run_records 1)
harness_same_text "the first run's records are kept" "8 1" \
  "$(awk -F'\t' '$7 == 0 { ok++ } $7 == 137 && index($9, "-0001-0001") { killed++ }
       END { print ok + 0, killed + 0 }' <<< "$first")"
harness_same_text "each run's start and end are marked" \
  "run started: 9 tiles to render for $output
run ended: renders failed
run started: 1 tiles to render for $output
run ended: joined" "$(sed -n 's/^# [-0-9]* [0-9:]* [-+0-9]* //p' "$log")"
harness_same_text "nothing is left to render" "" "$("$WZTILE_JOIN" --missing "$location" "$output")"
harness_same_bytes reference.png "$output" "the print differs from the tiles rendered in turn"
harness_whole_view_agrees "$dir" "$name" "$n" "$output"

# ---- Three images removed, two cut in half, one of another size, one a
# directory: exactly those are listed, in tile order, and with -0 the same
# names each ended by a NUL.
rm -f "$dir/$name-0000-0001.png" "$dir/$name-0002-0000.png" "$dir/$name-0002-0002.png"
for tile in 0000-0002 0001-0000; do
  truncate -s $(($(stat -c %s "$dir/$name-$tile.png") / 2)) "$dir/$name-$tile.png"
done
sed 's/^ImageWidth: 12/ImageWidth: 13/' "$dir/$name-0001-0002.wzs" > wider.wzs
"$WZTILE_DEMO_RENDER" wider.wzs "$dir/$name-0001-0002.wzr" "$dir/$name-0001-0002.png"
rm "$dir/$name-0002-0001.png"
mkdir "$dir/$name-0002-0001.png"
damaged=(0000-0001 0000-0002 0001-0000 0001-0002 0002-0000 0002-0001 0002-0002)
harness_same_text "the damaged tiles are listed" \
  "$(printf "$dir/$name-%s\n" "${damaged[@]}")" \
  "$("$WZTILE_JOIN" --missing "$location" "$output")"
"$WZTILE_JOIN" --missing -0 "$location" "$output" > listed
printf "$dir/$name-%s\0" "${damaged[@]}" > expected
harness_same_bytes expected listed "-0 lists other names"

rmdir "$dir/$name-0002-0001.png"
"${recipe[@]}" "$location" "$output" -- "$WZTILE_DEMO_RENDER" {}.wzs {}.wzr {}.png 2> recipe.err ||
  harness_fail "the recipe failed on the damaged run: $(cat recipe.err)"
harness_same_bytes reference.png "$output" "the print of the repaired run differs"

# ---- Interrupted by SIGINT (a Ctrl-C) or SIGTERM while a render runs: the
# recipe stops that render, says "interrupted", marks it in the log, and
# leaves no print. env gives the recipe SIGINT back, which a background
# command starts without.
cat > slow-render.sh <<'EOF'
#!/usr/bin/env bash
if [ "$1" = "$(cat victim)" ]; then
  echo $$ > slow.pid
  exec sleep 60
fi
exec "$WZTILE_DEMO_RENDER" "$@"
EOF
chmod +x slow-render.sh
for signal in INT TERM; do
  rm -f "$victim.png" "$output" slow.pid
  env --default-signal=INT "${recipe[@]}" "$location" "$output" -- \
    "$PWD/slow-render.sh" {}.wzs {}.wzr {}.png 2> recipe.err &
  recipe_pid=$!
  harness_wait_until 30 "the slow render to start" test -s slow.pid
  kill -"$signal" "$recipe_pid"
  status=0
  wait "$recipe_pid" || status=$?
  [ "$status" -eq 130 ] || harness_fail "SIG$signal: the recipe ended with $status, not 130"
  harness_same_text "SIG$signal: the recipe's message" \
    "${recipe[0]}: interrupted; run it again to render what is still missing (see $log)" \
    "$(cat recipe.err)"
  harness_same_text "SIG$signal: the log's last line" "run interrupted" \
    "$(tail -n 1 "$log" | sed 's/^# [-0-9]* [0-9:]* [-+0-9]* //')"
  # A render ended may wait as a zombie for whoever adopted it to reap it.
  state=$(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$(cat slow.pid)/stat" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = Z ] || harness_fail "SIG$signal: the render still runs ($state)"
  [ ! -e "$output" ] || harness_fail "SIG$signal: a print was joined"
done

# ---- With --proof, the tiles are rendered in batches and a proof joined
# after each: of 9 tiles in batches of 4, the first 4 renders see no proof,
# the other 5 see one, and the last proof is the whole print shrunk.
rm -f "$dir/$name"-*-*.png "$output" proof.png proofs-seen
cat > proof-render.sh <<'EOF'
#!/usr/bin/env bash
if [ -e proof.png ]; then echo seen >> proofs-seen; else echo none >> proofs-seen; fi
exec "$WZTILE_DEMO_RENDER" "$@"
EOF
chmod +x proof-render.sh
"${recipe[@]}" --proof proof.png --batch 4 "$location" "$output" -- \
  "$PWD/proof-render.sh" {}.wzs {}.wzr {}.png 2> recipe.err ||
  harness_fail "the recipe with a proof failed: $(cat recipe.err)"
harness_same_text "renders before and after the first proof" "4 none
5 seen" "$(sort proofs-seen | uniq -c | awk '{ print $1, $2 }')"
harness_same_text "the proofs say nothing, the join its closing line" \
  "wztile-join: wrote $output: 36 x 24 pixels, adjacent tiling, N = 3" "$(cat recipe.err)"
"$WZTILE_JOIN" -q --shrink 8 "$location" shrunk.png
harness_same_bytes shrunk.png proof.png "the last proof is not the print shrunk"
harness_same_bytes reference.png "$output" "the print made in batches differs"

# ---- A proof named as the print, the view's documents or a tile's file is
# refused before anything renders, the run left as it was.
harness_proof_refusals "${recipe[0]}" "$dir" "$name"

# ---- With PATH holding only /usr/bin:/bin, the recipe takes the joiner from
# the build beside its examples/, and without one says where it looked.
mkdir -p checkout/examples checkout/build
cp "$WZTILE_EXAMPLES/parallel-render.sh" "$WZTILE_EXAMPLES/find-program.sh" \
  "$WZTILE_EXAMPLES/proof-name.sh" checkout/examples/
ln -s "$WZTILE_JOIN" checkout/build/wztile-join
rm -f "$victim.png" "$output"
PATH=/usr/bin:/bin checkout/examples/parallel-render.sh "$location" "$output" -- \
  "$WZTILE_DEMO_RENDER" {}.wzs {}.wzr {}.png 2> recipe.err ||
  harness_fail "the recipe with the build beside it failed: $(cat recipe.err)"
harness_same_bytes reference.png "$output" "the print made with the joiner of the build differs"
rm checkout/build/wztile-join "$output"
if PATH=/usr/bin:/bin checkout/examples/parallel-render.sh "$location" "$output" -- \
     "$WZTILE_DEMO_RENDER" {}.wzs {}.wzr {}.png 2> recipe.err; then
  harness_fail "the recipe ran without a joiner"
fi
harness_same_text "the recipe says where it looked" \
  "checkout/examples/parallel-render.sh: wztile-join is neither on PATH (/usr/bin:/bin) nor in $PWD/checkout/build: build it, or put it on PATH" \
  "$(cat recipe.err)"
echo "PASS"
