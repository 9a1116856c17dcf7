# Sourced by scripts/run-tests and scripts/demo from the top of the checkout: what they make in the
# checkout belongs to the user who owns it.
#
#   owner_only NAME          a user other than root and the owner stops here, as does the owner
#                            when the build folders hold files of another user
#   run_as_owner NAME ARG... root in another user's checkout runs the script again as that user;
#                            in root's own checkout it goes on as root

owner_uid=$(stat -c %u .)
owner_name=$(id -un "$owner_uid" 2>/dev/null || echo "$owner_uid")
build_dirs=(build build-asan build-tsan)

owner_only() {
  local name=$1 uid
  uid=$(id -u)
  [ "$uid" = 0 ] && return 0
  if [ "$uid" != "$owner_uid" ]; then
    echo "$name: this checkout ($PWD) belongs to $owner_name: run it as $owner_name" >&2
    exit 1
  fi
  local dirs=() d foreign
  for d in "${build_dirs[@]}"; do [ -e "$d" ] && dirs+=("$d"); done
  [ ${#dirs[@]} -eq 0 ] && return 0
  foreign=$(find "${dirs[@]}" ! -user "$uid" -print -quit 2>/dev/null) || true
  if [ -n "$foreign" ]; then
    local owner_of paths
    owner_of=$(stat -c %U "$foreign")
    paths=$(printf ' %q' "${dirs[@]/#/$PWD/}")
    cat >&2 <<END
$name: $foreign (and maybe more in the build folders) belongs to $owner_of,
so $owner_name cannot build there. As root, give them to $owner_name, then run this again:

    chown -R $owner_name:$paths

END
    exit 1
  fi
}

run_as_owner() {
  local name=$1
  shift
  [ "$(id -u)" = 0 ] && [ "$owner_uid" != 0 ] || return 0
  echo "$name: this checkout belongs to $owner_name: going on as $owner_name, so that what is made" \
    "belongs to $owner_name"
  # Root's own folders are not the owner's.
  exec runuser -u "$owner_name" -- env -u XDG_RUNTIME_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME \
    -u XDG_STATE_HOME -u XDG_CACHE_HOME "$@"
}
