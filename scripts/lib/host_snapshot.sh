# A listing of the host state that tests must never change: the controller
# paths and System V IPC. Sourced by scripts/test.
tbx_host_snapshot() {
  local path
  for path in /etc /mmc1 /var/run/novra /dev/shm; do
    echo "== $path"
    if [[ -e $path ]]; then
      find "$path" -xdev -maxdepth 2 -printf '%p %m %u %g %s %T@\n' 2>/dev/null | sort
    fi
  done
  echo "== ipc"
  ipcs -m -s -q 2>/dev/null | awk 'NF && $1 ~ /^0x/ {print $1, $2, $3, $4, $5}' | sort
}
