#!/usr/bin/env bash
# examples/parallel-render.sh --hosts under GNU Parallel over SSH: two sshd
# on loopback play two hosts that share no directory with this one; each
# renders tiles, the images come back, nothing stays on the hosts, and the
# print equals the one made here. The directory's name has blanks and a
# quote.
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_need "GNU Parallel over SSH" parallel rsync ssh ssh-keygen
[ -x /usr/sbin/sshd ] || harness_need "GNU Parallel over SSH" sshd
harness_start
harness_start_ssh_host host-a
harness_start_ssh_host host-b

n=3
dir="art's prints/A3 plus"
name="sea horse"
location="$dir/$name.wzr"
output="$dir/$name.png"
mkdir -p "$harness_dir/local"
cd "$harness_dir/local"
harness_make_run "$dir" "$name" "$n"
harness_reference_print "$dir" "$name" "$n" ../reference.png
export PATH=$(dirname "$WZTILE_JOIN"):$PATH

# Two job slots on each host; the count given saves asking the hosts.
printf '%s\n' 2/host-a 2/host-b > hosts
"$WZTILE_EXAMPLES/parallel-render.sh" --hosts hosts "$location" "$output" -- \
  "$WZTILE_DEMO_RENDER" {}.wzs {}.wzr {}.png 2> ../recipe.err ||
  harness_fail "the recipe failed: $(cat ../recipe.err)"

# The job log's second column names the host of each render.
for host in host-a host-b; do
  rendered=$(awk -F'\t' -v host="$host" '!/^#/ && $2 == host && $7 == 0' \
               "$output.render.log" | wc -l)
  [ "$rendered" -gt 0 ] || harness_fail "$host rendered no tile"
done
renders=$(awk -F'\t' '!/^#/ && $7 == 0' "$output.render.log" | wc -l)
[ "$renders" -eq $((n * n)) ] || harness_fail "$renders renders succeeded, not $((n * n))"

harness_same_text "every image came back" "" "$("$WZTILE_JOIN" --missing "$location" "$output")"
harness_same_bytes ../reference.png "$output" "the print differs from the one made here"
left=$(cd "$harness_dir" && find host-a/home host-b/home -name "$name-*")
harness_same_text "the hosts keep no tile file" "" "$left"
echo "PASS"
