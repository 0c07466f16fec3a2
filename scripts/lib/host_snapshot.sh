# A listing of the host state that tests and the demo must never change:
# the controller paths and System V IPC. Sourced by scripts/test and
# scripts/demo: tbx_remember_host before the run, tbx_check_host_unchanged
# NAME after it.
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

tbx_remember_host() {
  tbx_host_before=$(tbx_host_snapshot)
}

tbx_check_host_unchanged() {
  local name=$1
  if ! diff -u <(echo "$tbx_host_before") <(tbx_host_snapshot); then
    echo "$name: the run changed the host's controller paths or IPC (above)" >&2
    exit 1
  fi
}
