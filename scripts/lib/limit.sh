# Time limits for the steps of the tests, so that a step that hangs fails the
# test command within minutes and says which step it was.  Sourced by
# scripts/test.sh and the stages in scripts/test.d.
#   limit SECONDS "the step" COMMAND [ARGUMENTS...]
# runs COMMAND (a program, not a shell function) as `timeout` does: its exit
# status, or 124 once SECONDS have passed (137 if it had to be killed), with a
# line that names the step on the standard error the script started with
# (whatever the step's own output is sent to).  The limits are far above what
# each step takes on a busy machine; they only turn a hang into a failure.
exec {limit_err}>&2
limit() {
  local seconds=$1 step=$2 status=0
  shift 2
  timeout -k 10 "$seconds" "$@" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "TIMED OUT after $seconds s: $step" >&"$limit_err"
  fi
  return "$status"
}

# Waits up to SECONDS for a line "PORT <n>" in FILE, which a test server
# prints once it listens; fails naming the server when none comes.
#   wait_for_port SECONDS FILE "the server"
wait_for_port() {
  local seconds=$1 file=$2 what=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -q '^PORT ' "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "TIMED OUT after $seconds s: $what did not start (no PORT line in $file)" >&"$limit_err"
  return 1
}
