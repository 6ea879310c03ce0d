# Sourced by the stages that check a built library's export table.
#   check_exports LABEL <names    (one exported name a line, any order)
# Fails, showing the difference, unless the names are exactly the 22 exports.
check_exports() {
  local label=$1 exports expected
  exports=$(sort)
  expected=$(printf '%s\n' iConnect iDisconnect iStopTransfer iCreateFolder iRemoveFile \
    iSetCurrentFolder iGetCurrentFolder iPutFile iGetFile iFindFile iFindNextFile iGetFileName \
    iGetFilePath iGetRoot iGetCreationTime iGetLastAccessTime iGetLastWriteTime iGetLength \
    iIsFolder iDownloadFile iCompress iDecompress | sort)
  if [ "$exports" != "$expected" ]; then
    echo "$label exports differ from the 22 names:"
    diff <(echo "$expected") <(echo "$exports") || true
    return 1
  fi
  echo "$label: $(echo "$exports" | wc -l) exports, as expected"
}
