#!/usr/bin/env bash
# examples/slurm-render.sh on a real one-node Slurm cluster: the job arrays
# render the listed tiles (MaxArraySize is set small, so that the 9 tiles
# need two arrays) and the dependent job writes the print; a render that
# fails keeps the join from running, --missing then lists that tile, and the
# recipe submitted again completes; with --proof a proof job follows each
# array; a proof named as a file of the run is refused. The directory's name
# has blanks and a quote.
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_need Slurm munged slurmctld slurmd sbatch squeue scontrol scancel sinfo
harness_need_root "a Slurm cluster"
harness_start
harness_start_slurm MaxArraySize=5

n=3
dir="art's prints/A3 plus"
name="sea horse"
location="$dir/$name.wzr"
output="$dir/$name.png"
recipe=("$WZTILE_EXAMPLES/slurm-render.sh")
mkdir -p "$harness_dir/shared"
cd "$harness_dir/shared"
harness_make_run "$dir" "$name" "$n"
harness_reference_print "$dir" "$name" "$n" ../reference.png
export PATH=$(dirname "$WZTILE_JOIN"):$PATH

# Submits the recipe with the renderer given; sets render_jobs and join_job
# from what it prints ("render: 12 13 (9 tiles)", "join: 14").
submit() {
  local printed
  printed=$("${recipe[@]}" --limit 3 "$location" "$output" -- "$@" {}.wzs {}.wzr {}.png) ||
    harness_fail "the recipe's submission failed"
  render_jobs=$(sed -n 's/^render: \([0-9 ]*\) (.*/\1/p' <<< "$printed")
  join_job=$(sed -n 's/^join: \([0-9]*\)$/\1/p' <<< "$printed")
  [ -n "$render_jobs" ] && [ -n "$join_job" ] || harness_fail "no job ids in: $printed"
}

wait_for_jobs() {
  local job
  for job in "$@"; do
    harness_wait_until 120 "Slurm job $job to end" harness_slurm_job_done "$job"
  done
}

# ---- One tile's renderer fails: its task fails, the join never runs.
failing=$dir/$name-0002-0001
printf '%s.wzs' "$failing" > failing
cat > failing-render.sh <<'EOF'
#!/usr/bin/env bash
[ "$1" != "$(cat failing)" ] || exit 1
exec "$WZTILE_DEMO_RENDER" "$@"
EOF
chmod +x failing-render.sh
submit "$PWD/failing-render.sh"
read -r -a arrays <<< "$render_jobs"
[ "${#arrays[@]}" -eq 2 ] || harness_fail "9 tiles at 5 a job array gave ${#arrays[@]} arrays"
wait_for_jobs "${arrays[@]}"
# The scheduler marks the dependency as never satisfied once it sees the
# failed task.
join_held() {
  [ "$(harness_slurm_job_state "$join_job")" = "PENDING DependencyNeverSatisfied" ]
}
harness_wait_until 60 "the join job to be held" join_held
[ ! -e "$output" ] || harness_fail "the join ran though a render failed"
harness_same_text "the failed tile is listed" "$failing" \
  "$("$WZTILE_JOIN" --missing "$location" "$output")"
scancel "$join_job"

# ---- Submitted again, it renders that tile alone and joins.
submit "$WZTILE_DEMO_RENDER"
read -r -a arrays <<< "$render_jobs"
[ "${#arrays[@]}" -eq 1 ] || harness_fail "one tile to render gave ${#arrays[@]} arrays"
wait_for_jobs "${arrays[@]}" "$join_job"
state=$(harness_slurm_job_state "$join_job")
[ "$state" = "COMPLETED None" ] || harness_fail "the join job ended $state"
harness_same_text "nothing is left to render" "" "$("$WZTILE_JOIN" --missing "$location" "$output")"
harness_same_bytes ../reference.png "$output" "the print differs from the tiles rendered in turn"

# ---- A fresh run: every tile rendered by the arrays, then joined.
rm -f -- "$dir/$name"-*.png "$output"
submit "$WZTILE_DEMO_RENDER"
read -r -a arrays <<< "$render_jobs"
wait_for_jobs "${arrays[@]}" "$join_job"
harness_same_bytes ../reference.png "$output" "the print of a fresh run differs"
# Only the list of the submission whose join was cancelled is left.
lists=$(find "$dir" -name "$name.png.to-render.*" | wc -l)
[ "$lists" -eq 1 ] || harness_fail "$lists lists left, not the cancelled join's alone"
# ---- With --proof: arrays of 4 tiles one after the other, a proof after
# each, the last of them the whole print shrunk.
rm -f -- "$dir/$name"-*.png "$output" proof.png
printed=$("${recipe[@]}" --limit 3 --proof proof.png --batch 4 "$location" "$output" -- \
  "$WZTILE_DEMO_RENDER" {}.wzs {}.wzr {}.png) || harness_fail "the submission with a proof failed"
read -r -a arrays <<< "$(sed -n 's/^render: \([0-9 ]*\) (.*/\1/p' <<< "$printed")"
read -r -a proofs <<< "$(sed -n 's/^proof: \([0-9 ]*\)$/\1/p' <<< "$printed")"
join_job=$(sed -n 's/^join: \([0-9]*\)$/\1/p' <<< "$printed")
[ "${#arrays[@]}" -eq 3 ] && [ "${#proofs[@]}" -eq 3 ] ||
  harness_fail "9 tiles in batches of 4 gave ${#arrays[@]} arrays and ${#proofs[@]} proofs: $printed"
wait_for_jobs "${arrays[@]}" "${proofs[@]}" "$join_job"
for job in "${proofs[@]}"; do
  state=$(harness_slurm_job_state "$job")
  [ "$state" = "COMPLETED None" ] || harness_fail "proof job $job ended $state"
done
"$WZTILE_JOIN" -q --shrink 8 "$location" ../shrunk.png
harness_same_bytes ../shrunk.png proof.png "the last proof is not the print shrunk"
harness_same_bytes ../reference.png "$output" "the print made in batches differs"

# ---- A proof named as the print, the view's documents or a tile's file is
# refused before anything is submitted, the run left as it was.
harness_proof_refusals "${recipe[0]}" "$dir" "$name"
harness_same_text "no job is queued after the refusals" "" \
  "$(squeue --noheader --user="$(id -un)" --format=%i)"
echo "PASS"
