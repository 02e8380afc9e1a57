#!/usr/bin/env bash
# Starts a private PulseAudio server with a null sink ("vvnull"), for tests
# that play and record real sound. Prints the PULSE_SERVER to export:
#   export PULSE_SERVER=$(scripts/start-audio.sh)
# A low-latency recording of the sink's monitor is kept running, so that the
# idle null sink renders steadily instead of in bursts.
set -euo pipefail
base="$(mktemp -d /tmp/vv-pulse-XXXXXX)"
mkdir -p "$base/runtime" "$base/home" "$base/config"
chmod 700 "$base/runtime"
export XDG_RUNTIME_DIR="$base/runtime" HOME="$base/home" XDG_CONFIG_HOME="$base/config"
socket="$base/runtime/native"
pulseaudio -D -n --exit-idle-time=-1 --disallow-exit --log-target=file:"$base/pulse.log" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" \
  -L "module-null-sink sink_name=vvnull rate=48000" \
  -L "module-always-sink" 2>>"$base/pulse.log"
for _ in $(seq 50); do
  if PULSE_SERVER="unix:$socket" pactl info >/dev/null 2>&1; then break; fi
  sleep 0.1
done
PULSE_SERVER="unix:$socket" pactl set-default-sink vvnull >/dev/null
(PULSE_SERVER="unix:$socket" parec -d vvnull.monitor --latency-msec=10 >/dev/null 2>&1 &)
echo "unix:$socket"
