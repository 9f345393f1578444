#!/usr/bin/env bash
# Firmware to many devices at once: `pelodrix-cli upload --targets` at
# several parallel limits, beside the floor the lab's link sets.
#
# In a lab of N simulated devices (up to 125 on a subnet, each with an
# address and a TFTP receiver of its own, taking at most --rate bytes per
# second in an upload, as a device writing its flash does),
# it uploads an M MiB file to every device at each --parallel value and
# prints the total time, the speed-up over one at a time, CPU and peak
# memory of pelodrix-cli. The floor at --parallel P is the longer of: the
# rounds of P uploads one device after another take (N/P rounded up, times
# one upload's time alone), and the total bytes over the rate K tftp-hpa
# clients reach together, each sending the same file to its own device at
# once (what the lab's link and computer carry for many).
#
# Needs root; everything runs inside the lab's namespaces, removed on exit.
# Usage: bench/campaign_bench.sh [--devices N] [--mib M] [--rate BYTES] [--parallel "1 8 32 64"]
#                                [--serial-sample K] [--peers K] [-- UPLOAD-OPTION...]
# --rate 0 lets every device take what the simulator can give (default
# 1048576: 1 MiB/s per device).
# --serial-sample K times --parallel 1 over the first K devices only and
# scales it to N (marked "~"), so that a run at 1,000 devices does not wait
# for the one-at-a-time figure.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
devices=1000 mib=4 rate=1048576 parallel="1 8 32 64" sample=0 peers=64
while [ $# -gt 0 ] && [ "$1" != --inside ]; do
    case $1 in
        --devices) devices=$2; shift 2 ;;
        --mib) mib=$2; shift 2 ;;
        --rate) rate=$2; shift 2 ;;
        --parallel) parallel=$2; shift 2 ;;
        --serial-sample) sample=$2; shift 2 ;;
        --peers) peers=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "usage: $0 [--devices N] [--mib M] [--parallel LIST] [--serial-sample K] [--peers K] [-- UPLOAD-OPTION...]" >&2; exit 2 ;;
    esac
done

if [ "${1:-}" != "--inside" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "campaign_bench needs root (network namespaces)" >&2; exit 1; }
    subnets=$(((devices + 124) / 125))
    [ "$subnets" -ge 1 ] || subnets=1
    rate_option=(--tftp)
    [ "$rate" -gt 0 ] && rate_option=(--tftp-rate "$rate")
    exec "$repo/scripts/lab" --devices "$devices" --subnets "$subnets" "${rate_option[@]}" --no-build run \
        env BENCH_DEVICES="$devices" BENCH_MIB="$mib" BENCH_RATE="$rate" BENCH_PARALLEL="$parallel" \
            BENCH_SAMPLE="$sample" BENCH_PEERS="$peers" bash "$0" --inside "$@"
fi
shift  # --inside; what is left are upload options

work=$(mktemp -d /tmp/campaign-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
fw=$work/fw.bin
head -c $((BENCH_MIB * 1048576)) /dev/urandom >"$fw"
bytes=$((BENCH_MIB * 1048576))

pelodrix-cli scan --time 3 --format csv >"$work/all.csv"
found=$(($(wc -l <"$work/all.csv") - 1))
echo "lab: $BENCH_DEVICES devices, $found found; firmware $BENCH_MIB MiB; each device takes" \
     "$([ "$BENCH_RATE" -gt 0 ] && echo "at most $BENCH_RATE bytes/s" || echo "what it gets"); upload options: ${*:-(none)}"
# The devices' addresses: the last column.
ips=$(tail -n +2 "$work/all.csv" | tr -d '"\r' | awk -F, '{ print $NF }')

secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
now() { date +%s.%N; }

# One upload alone: the link for one at a time.
one=$(head -1 <<<"$ips")
t0=$(now); pelodrix-cli upload --ip "$one" "$@" "$fw" >/dev/null; t1=$(now)
t_one=$(secs "$t0" "$t1")
floor_one=$(awk -v t="$t_one" -v n="$found" 'BEGIN { printf "%.1f", t * n }')

# K tftp-hpa clients at once, each to its own device: the link for many.
t0=$(now)
for ip in $(head -n "$BENCH_PEERS" <<<"$ips"); do
    tftp -m binary "$ip" -c put "$fw" fw.bin >/dev/null 2>&1 &
done
wait
t1=$(now)
t_peers=$(secs "$t0" "$t1")
rate_many=$(awk -v t="$t_peers" -v k="$BENCH_PEERS" -v b="$bytes" 'BEGIN { printf "%.0f", k * b / t }')
floor_many=$(awk -v r="$rate_many" -v n="$found" -v b="$bytes" 'BEGIN { printf "%.1f", n * b / r }')
echo "floor: one upload alone ${t_one} s -> ${floor_one} s for $found devices one at a time"
echo "floor: $BENCH_PEERS tftp-hpa clients at once carry $((rate_many / 1048576)) MiB/s -> ${floor_many} s for $found devices"
echo
printf '%-9s %10s %9s %9s %8s %9s %9s %10s %8s\n' parallel total_s speedup floor_s x_floor cpu_s peak_MB ok failed
serial=""
for p in $BENCH_PARALLEL; do
    targets=$work/all.csv n=$found scale=1 mark=""
    if [ "$p" = 1 ] && [ "$BENCH_SAMPLE" -gt 0 ] && [ "$BENCH_SAMPLE" -lt "$found" ]; then
        head -n $((BENCH_SAMPLE + 1)) "$work/all.csv" >"$work/sample.csv"
        targets=$work/sample.csv n=$BENCH_SAMPLE mark="~"
        scale=$(awk -v a="$found" -v b="$BENCH_SAMPLE" 'BEGIN { print a / b }')
    fi
    rc=0
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" \
        pelodrix-cli upload --targets "$targets" --parallel "$p" --report "$work/report-$p.json" "$@" "$fw" \
        >"$work/out-$p.txt" 2>&1 || rc=$?
    read -r wall user sys rss <"$work/time"
    total=$(awk -v w="$wall" -v s="$scale" 'BEGIN { printf "%.1f", w * s }')
    [ -z "$serial" ] && [ "$p" = 1 ] && serial=$total
    speedup=$([ -n "$serial" ] && awk -v a="$serial" -v b="$total" 'BEGIN { printf "%.1fx", a / b }' || echo -)
    floor=$(awk -v n="$found" -v p="$p" -v t="$t_one" -v m="$floor_many" \
        'BEGIN { r = int((n + p - 1) / p) * t; printf "%.1f", (r > m ? r : m) }')
    xfloor=$(awk -v a="$total" -v f="$floor" 'BEGIN { printf "%.2f", a / f }')
    cpu=$(awk -v u="$user" -v s="$sys" -v k="$scale" 'BEGIN { printf "%.1f", (u + s) * k }')
    ok=$(grep -o '"outcome": *"ok"' "$work/report-$p.json" | wc -l || true)
    failed=$((n - ok))
    printf '%-9s %10s %9s %9s %8s %9s %9s %10s %8s\n' "$p" "$mark$total" "$speedup" "$floor" "$xfloor" "$mark$cpu" \
        $((rss / 1024)) "$ok/$n" "$failed"
    [ $rc -eq 0 ] || { echo "  (exit $rc; last lines:)"; tail -3 "$work/out-$p.txt" | sed 's/^/  /'; }
done
