# Builds and boots the test VM: Debian's 32-bit ARM kernel (armmp) in
# qemu-system-arm, an initramfs with the VM's userland and the runner from
# tests/vm/, and an ext4 disk that holds the project's tree, build included.
# Sourced by scripts/vm-test after tbx_install_prerequisites ... vm, whose
# armhf packages are unpacked in $tbx_armhf_root.

# The sysroot of the cross compilers: the C library the tests are linked with.
tbx_vm_sysroot=/usr/arm-linux-gnueabihf
# The kernel's modules the VM loads: the virtio disk, ext4, overlays.
tbx_vm_modules=(virtio_mmio virtio_blk ext4 overlay)
# The programs of the armhf packages: the tools the scripts run in the VM
# expect (Debian's, as on the host), busybox for the rest.
tbx_vm_program_dirs=(bin sbin usr/bin usr/sbin)

tbx_vm_kernel_version() {
  local modules=("$tbx_armhf_root"/lib/modules/*)
  basename "${modules[0]}"
}

# tbx_vm_module_files: the files of $tbx_vm_modules and of what they need,
# each once, in the order they load.
tbx_vm_module_files() {
  local version
  version=$(tbx_vm_kernel_version)
  if [[ ! -f $tbx_armhf_root/lib/modules/$version/modules.dep ]]; then
    depmod -b "$tbx_armhf_root" "$version"
  fi
  modprobe -d "$tbx_armhf_root" -S "$version" --show-depends --all "${tbx_vm_modules[@]}" |
    awk '$1 == "insmod" && !seen[$2]++ {print $2}'
}

# tbx_vm_write_emulator STAGING WORDS_FILE: a command under the emulator's
# name that runs a program as it is, for the tests that start programs under
# the emulator they were built with (the inspect tests): in the VM the
# emulator's own arguments are dropped.
tbx_vm_write_emulator() {
  local staging=$1 words
  mapfile -t words <"$2"
  local path=${words[0]} arguments=("${words[@]:1}") checks="" index
  [[ $path == */* ]] || path=/usr/bin/$path
  for index in "${!arguments[@]}"; do
    checks+="[ \"\$$((index + 1))\" = '${arguments[index]}' ] && "
  done
  mkdir -p "$staging$(dirname "$path")"
  cat >"$staging$path" <<EOF
#!/bin/sh
# In the VM, "${words[*]} PROGRAM [ARGUMENT...]" runs PROGRAM itself.
${checks}shift ${#arguments[@]} || {
  echo "${words[0]}: in the VM only as: ${words[*]} PROGRAM [ARGUMENT...]" >&2
  exit 127
}
exec "\$@"
EOF
  chmod 0755 "$staging$path"
}

# tbx_vm_make_initramfs OUT STAGING LIST_DIR PROJECT JOBS
tbx_vm_make_initramfs() {
  local out=$1 staging=$2 list=$3 project=$4 jobs=$5 file dir
  rm -rf "$staging"
  mkdir -p "$staging"/{bin,sbin,lib/modules/vm,usr/bin,usr/sbin,usr/lib,etc,root,vm}
  mkdir -p "$staging"/{proc,sys,dev,run,tmp,var,mmc1}
  ln -s ../run "$staging/var/run"
  for dir in "${tbx_vm_program_dirs[@]}"; do
    cp -a "$tbx_armhf_root/$dir/." "$staging/$dir/"
  done
  ln -s busybox "$staging/bin/sh"
  ln -s mawk "$staging/usr/bin/awk" # Debian's alternative
  # One folder for every library: the cross sysroot's C library, which the
  # tests are linked with, and the libraries of the armhf packages.
  cp -a "$tbx_vm_sysroot"/lib/*.so.[0-9]* "$staging/lib/"
  for dir in lib/arm-linux-gnueabihf usr/lib/arm-linux-gnueabihf; do
    if [[ -d $tbx_armhf_root/$dir ]]; then
      cp -a "$tbx_armhf_root/$dir"/*.so* "$staging/lib/"
    fi
  done
  cp -a "$tbx_armhf_root/usr/lib/locale" "$staging/usr/lib/" # C.UTF-8
  tbx_vm_write_emulator "$staging" "$list/emulator"
  while read -r file; do
    cp "$file" "$staging/lib/modules/vm/"
    basename "$file" >>"$staging/lib/modules/vm/order"
  done < <(tbx_vm_module_files)
  # The group novra is the sandbox's to add, as on a host.
  echo "root:x:0:0:root:/root:/bin/sh" >"$staging/etc/passwd"
  echo "root:x:0:" >"$staging/etc/group"
  cp tests/vm/init "$staging/init"
  cp tests/vm/run-tests "$staging/vm/"
  cp -a "$list" "$staging/vm/tests"
  printf 'project=%q\njobs=%q\n' "$project" "$jobs" >"$staging/vm/settings"
  (cd "$staging" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) >"$out"
}

# tbx_vm_make_disk IMAGE STAGING PROJECT BUILD SANDBOX: an ext4 image whose
# folder "tree" holds the project's files (not its other builds or .git) and
# what BUILD made, object files and static libraries left out, with SANDBOX
# (run-in-sandbox built for ARM) in place of BUILD's own.
tbx_vm_make_disk() {
  local image=$1 staging project build sandbox=$5
  staging=$(realpath -m "$2")
  project=$(realpath "$3")
  build=$(realpath "$4")
  rm -rf "$staging" "$image"
  mkdir -p "$staging/tree"
  (cd "$project" && find . -path ./build -prune -o -path ./.git -prune -o -print0) |
    (cd "$project" && cpio --quiet -0 -pdml "$staging/tree")
  local inside=${build#"$project"/}
  (cd "$build" && find . -name CMakeFiles -prune -o ! -name '*.o' ! -name '*.a' -print0) |
    (cd "$build" && cpio --quiet -0 -pdml "$staging/tree/$inside")
  # The staged files are links to the build's: replaced, never written.
  rm -f "$staging/tree/$inside/run-in-sandbox"
  cp "$sandbox" "$staging/tree/$inside/run-in-sandbox"
  local size
  size=$(du -sm "$staging" | cut -f1)
  truncate -s "$((size * 2 + 256))M" "$image"
  mkfs.ext4 -q -F -L vm-tests -d "$staging" "$image"
  rm -rf "$staging"
}

# tbx_vm_boot INITRAMFS DISK CPUS SECONDS: boots the VM, its console on
# standard output; ends it after SECONDS. Returns qemu's status (124 when
# ended by the time limit).
tbx_vm_boot() {
  local initramfs=$1 disk=$2 cpus=$3 seconds=$4
  timeout -k 10 "$seconds" qemu-system-arm -M virt -cpu cortex-a15 -smp "$cpus" -m 1024 \
    -display none -monitor none -serial stdio -nic none -no-reboot \
    -kernel "$tbx_armhf_root/boot/vmlinuz-$(tbx_vm_kernel_version)" -initrd "$initramfs" \
    -append "console=ttyAMA0 loglevel=3 panic=-1" \
    -drive "file=$disk,format=raw,if=none,id=tests,cache=unsafe" \
    -device virtio-blk-device,drive=tests </dev/null
}
