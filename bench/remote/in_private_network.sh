#!/bin/sh
# Runs a command in a network namespace of its own: loopback plus a veth pair that leads
# nowhere but carries a default route. Chromium gathers ICE candidates only on an interface
# with a route, which two pages talking to each other (the latency floor) need; nothing can
# leave the machine.
#   unshare -n bench/remote/in_private_network.sh build-remote/bench/remote/bench_remote_latency
set -e
ip link set lo up
ip link add veth0 type veth peer name veth1
ip addr add 10.213.0.1/24 dev veth0
ip addr add 10.213.0.2/24 dev veth1
ip link set veth0 up
ip link set veth1 up
ip route add default via 10.213.0.2 dev veth0
exec "$@"
