# Sourced by the stages that check a built library's export table.
# The exports of version 1.0, at symbol version TARVO_1, and those that 1.1
# added beside them, at TARVO_1.1.
exports_1_0=(iConnect iDisconnect iStopTransfer iCreateFolder iRemoveFile iSetCurrentFolder
  iGetCurrentFolder iPutFile iGetFile iFindFile iFindNextFile iGetFileName iGetFilePath iGetRoot
  iGetCreationTime iGetLastAccessTime iGetLastWriteTime iGetLength iIsFolder iDownloadFile
  iCompress iDecompress)
exports_1_1=(iRenameFile iRemoveFolder iResumeGetFile iResumePutFile iGetFileTime iSetFileTime
  iGetLengthHigh)

#   check_exports LABEL <names    (one exported name a line, any order)
# Fails, showing the difference, unless the names are exactly the library's
# exports, those of 1.0 and of 1.1.
check_exports() {
  local label=$1 exports expected
  exports=$(sort)
  expected=$(printf '%s\n' "${exports_1_0[@]}" "${exports_1_1[@]}" | sort)
  if [ "$exports" != "$expected" ]; then
    echo "$label exports differ from the ${#exports_1_0[@]} + ${#exports_1_1[@]} names:"
    diff <(echo "$expected") <(echo "$exports") || true
    return 1
  fi
  echo "$label: $(echo "$exports" | wc -l) exports, as expected"
}

#   check_versioned_exports LABEL <names   (NAME@@VERSION a line, any order)
# The same, and each export at its version: those of 1.0 at TARVO_1, those
# of 1.1 at TARVO_1.1.
check_versioned_exports() {
  local label=$1 exports expected
  exports=$(sort)
  expected=$({ printf '%s@@TARVO_1\n' "${exports_1_0[@]}"
               printf '%s@@TARVO_1.1\n' "${exports_1_1[@]}"; } | sort)
  if [ "$exports" != "$expected" ]; then
    echo "$label exports or their versions differ from the ${#exports_1_0[@]} at TARVO_1 and the ${#exports_1_1[@]} at TARVO_1.1:"
    diff <(echo "$expected") <(echo "$exports") || true
    return 1
  fi
  echo "$label: $(echo "$exports" | wc -l) exports, ${#exports_1_0[@]} at TARVO_1 and ${#exports_1_1[@]} at TARVO_1.1, as expected"
}
