#!/usr/bin/env bash
# Runs a command with the fixed log folder of -debug runs private to it: in a mount namespace
# of its own, /share is a fresh tmpfs holding an empty Public folder, so no run ever appends to
# the machine's real log. With a first argument other than "", the log file is copied there
# when the command ends. Exits with the command's status. Needs root.
#
# A machine without /share gets one for the run, removed again by the last run that uses it:
# every user holds a shared lock on / while it runs, and only an exclusive holder removes it.
set -uo pipefail
copy=$1
shift
created=/tmp/.zelmediainfo-share-created
exec 9< /
flock -s 9
if [[ ! -e /share ]] && mkdir /share 2> /dev/null; then : > "$created"; fi

unshare -m --propagation private bash -c '
  copy=$1; shift
  mount -t tmpfs zel-test-share /share || exit 125
  mkdir /share/Public
  "$@"
  status=$?
  log=/share/Public/__zel_mediainfo_log.log
  if [[ -n $copy ]]; then if [[ -e $log ]]; then cp "$log" "$copy"; else : > "$copy"; fi; fi
  exit $status
' private-share "$copy" "$@"
status=$?

flock -u 9
if flock -xn 9 && [[ -e $created ]]; then
  rmdir /share 2> /dev/null
  rm -f "$created"
fi
exit $status
