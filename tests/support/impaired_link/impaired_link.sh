#!/bin/sh
# An impaired network path between two network namespaces of the caller's own, for tests and
# benchmarks: the caller's namespace (the desktop's) and a new one (the phone's), joined by
# two vde_switch taps and a wirefilter between them that delays and drops packets in both
# directions, as a lossy Wi-Fi would. Run it inside a namespace of its own (unshare -n).
#   impaired_link.sh DIR SECONDS DELAY LOSS
# DELAY is wirefilter's (30+10: 30 ms, uniformly 20 to 40; 0: none), LOSS a percentage. The
# desktop's side is 10.214.0.1, the phone's 10.214.0.2. Prints "phone <pid>" once the path
# carries packets (the phone's namespace is that process's), then stays until SECONDS have
# passed or it is killed; every process it starts ends within SECONDS by itself.
set -eu
dir=$1 life=$2 delay=$3 loss=$4

no_ipv6() {  # Chromium fails pages whose addresses change under them (link-local ones, late)
  for f in /proc/sys/net/ipv6/conf/default/disable_ipv6 "/proc/sys/net/ipv6/conf/$1/disable_ipv6"; do
    if [ -w "$f" ]; then echo 1 > "$f"; fi
  done
}

# Whatever goes wrong ends everything the script started.
trap 'trap - EXIT; kill 0 2>/dev/null' EXIT INT TERM
ip link set lo up
ip link del desk0 2>/dev/null || true  # a switch of an earlier rig still going away
unshare -n sleep "$life" > /dev/null &
holder=$!
phone="nsenter --net=/proc/$holder/ns/net"
tries=0
until [ "$(readlink /proc/$holder/ns/net 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ] &&
      [ -e /proc/$holder/ns/net ]; do
  tries=$((tries + 1)); [ "$tries" -lt 100 ] || { echo "impaired_link.sh: no phone namespace" >&2; exit 1; }
  sleep 0.02
done
$phone sh -c "ip link set lo up; [ -w /proc/sys/net/ipv6/conf/default/disable_ipv6 ] && echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6 || true"
no_ipv6 default

# A switch (and the filter) reads management commands on standard input and ends at its end:
# a pipe from a sleep keeps it open for the rig's life, and no longer. (Not timeout(1): it
# puts its command in a process group of its own, out of the reach of the caller's kill.)
sleep "$life" | vde_switch -t desk0 -s "$dir/desk.sock" > "$dir/desk_switch.log" 2>&1 &
sleep "$life" | $phone vde_switch -t phone0 -s "$dir/phone.sock" > "$dir/phone_switch.log" 2>&1 &
tries=0
until [ -e "$dir/desk.sock/ctl" ] && [ -e "$dir/phone.sock/ctl" ]; do
  tries=$((tries + 1)); [ "$tries" -lt 250 ] || { echo "impaired_link.sh: the switches did not start" >&2; exit 1; }
  sleep 0.02
done
filter="wirefilter -v '$dir/phone.sock:$dir/desk.sock'"
[ "$delay" = 0 ] || filter="$filter -d $delay"
[ "$loss" = 0 ] || filter="$filter -l $loss"
sleep "$life" | sh -c "exec $filter" > "$dir/wirefilter.log" 2>&1 &

no_ipv6 desk0
ip addr add 10.214.0.1/24 dev desk0
ip link set desk0 up
ip route add default via 10.214.0.2 dev desk0
$phone sh -c "for f in /proc/sys/net/ipv6/conf/phone0/disable_ipv6; do [ -w \$f ] && echo 1 > \$f || true; done
  ip addr add 10.214.0.2/24 dev phone0 && ip link set phone0 up && ip route add default via 10.214.0.1 dev phone0"
tries=0
until ip -o link show desk0 | grep -q "LOWER_UP" && $phone ip -o link show phone0 | grep -q "LOWER_UP" &&
      ! ip -o addr show | grep -q tentative; do
  tries=$((tries + 1)); [ "$tries" -lt 250 ] || { echo "impaired_link.sh: the taps did not come up" >&2; exit 1; }
  sleep 0.02
done
echo "phone $holder"
wait
