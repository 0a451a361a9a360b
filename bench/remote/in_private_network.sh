#!/bin/sh
# Runs a command in a network namespace of its own: loopback plus a veth pair that leads
# nowhere but carries a default route. Chromium gathers ICE candidates only on an interface
# with a route, which two pages talking to each other (the latency floor) need; nothing can
# leave the machine.
#   unshare -n bench/remote/in_private_network.sh build-remote/bench/remote/bench_remote_latency
#
# The veth pair has no IPv6: the kernel would give it link-local addresses a second or two
# after it comes up, and Chromium, seeing the addresses change under a loading page, fails
# it with ERR_NETWORK_CHANGED. The command starts once the links are up and no address is
# still tentative.
set -e
ip link set lo up
if [ -w /proc/sys/net/ipv6/conf/default/disable_ipv6 ]; then
  echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6
fi
ip link add veth0 type veth peer name veth1
for link in veth0 veth1; do
  if [ -w "/proc/sys/net/ipv6/conf/$link/disable_ipv6" ]; then
    echo 1 > "/proc/sys/net/ipv6/conf/$link/disable_ipv6"
  fi
done
ip addr add 10.213.0.1/24 dev veth0
ip addr add 10.213.0.2/24 dev veth1
ip link set veth0 up
ip link set veth1 up
ip route add default via 10.213.0.2 dev veth0
settled() {
  ip -o link show veth0 | grep -q "state UP" && ip -o link show veth1 | grep -q "state UP" &&
    ! ip -o addr show | grep -q tentative
}
tries=0
until settled; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then
    echo "in_private_network.sh: the veth pair did not come up within 5 s" >&2
    exit 1
  fi
  sleep 0.05
done
exec "$@"
