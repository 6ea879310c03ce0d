// Every fixed line the library sends to a host, in one place: the outcome
// lines of the commands through the status callback, and the texts the URL
// download leaves in its record.  Hosts match these texts byte for byte, so
// a line is only ever changed here and never spelled out at its caller.
#pragma once

namespace tarvo::core::lines {

// iConnect
inline constexpr const char *kConnectOk = "iConnect: Uspesno konektovanje na server.";
// Sent when the nothrow allocation gives null; no record exists yet, so connect reports through
// its callback argument.
inline constexpr const char *kConnectNoRecord =
    "iConnect: TarvoInfo *p=NULL: Neuspesno konektovanje na server.";
// connect returns for local mode before it makes a session, so a local connect never sends this;
// the new record is deleted before null is returned.
inline constexpr const char *kConnectNoSession =
    "iConnect: iSession=NULL: Neuspesno konektovanje na server.";
// Preset before openFtp runs, so it covers a null result and every exception except
// CertificateRefused, which swaps in one of the certificate lines below.
inline constexpr const char *kConnectNoFtp =
    "iConnect: FPP=NULL: Neuspesno konektovanje na server.";
// FTP over TLS: the server's certificate did not verify, by why (the name
// it was issued for, its validity dates, its issuer or chain).
inline constexpr const char *kConnectCertificateName =
    "iConnect: Sertifikat: Ime servera se ne slaze sa sertifikatom: Neuspesno konektovanje na "
    "server.";
inline constexpr const char *kConnectCertificateValidity =
    "iConnect: Sertifikat: Sertifikat servera je istekao ili jos ne vazi: Neuspesno konektovanje "
    "na server.";
// Says that the issuer is not trusted. certificateLine also returns it for any fault value other
// than Name and Validity, because its switch breaks out to the final return.
inline constexpr const char *kConnectCertificateIssuer =
    "iConnect: Sertifikat: Izdavac sertifikata servera nije poverljiv: Neuspesno konektovanje na "
    "server.";

// iDisconnect
inline constexpr const char *kDisconnectOk = "iDisconnect: Uspesno diskonektovanje sa servera.";

// iCreateFolder
inline constexpr const char *kCreateFolderLocalOk =
    "iCreateFolder: FcreatDir: Uspesno napravlen folder na serveru.";
// The local pair shares its prefix up to FcreatDir, so only the next word separates the results:
// Uspesno (success) or Neuspesno (failure). A search that ignores case would find uspesno in both.
inline constexpr const char *kCreateFolderLocalFail =
    "iCreateFolder: FcreatDir: Neuspesno krteiranje foldera na serveru.";
inline constexpr const char *kCreateFolderFtpOk =
    "iCreateFolder: FTP->CreateDirectory: Uspesno napravlen folder na serveru.";
// The =false stands in the failure text only, so unlike the local pair this one already differs
// before the outcome word.
inline constexpr const char *kCreateFolderFtpFail =
    "iCreateFolder: FTP->CreateDirectory=false: Neuspesno krteiranje foldera na serveru.";
inline constexpr const char *kCreateFolderNoFtp =
    "iCreateFolder: iFtp=NULL: Neuspesno krteiranje foldera na serveru.";

// iRemoveFile
inline constexpr const char *kRemoveFileLocalOk =
    "iRemoveFile: Fdelete: Uspesno izbrisan fajl na serveru.";
inline constexpr const char *kRemoveFileLocalFail =
    "iRemoveFile: Fdelete: Neuspesno izbrisan fajl na serveru.";
inline constexpr const char *kRemoveFileFtpOk =
    "iRemoveFile: FTP->Remove: Uspesno izbrisan fajl na serveru.";
inline constexpr const char *kRemoveFileFtpFail =
    "iRemoveFile: FTP->Remove: Neuspesno izbrisan fajl na serveru.";
// The null connection is spelled FTP=NULL here, iFtp=NULL in iCreateFolder, Ftp=NULL in the
// transfers and FPP=NULL in iConnect; unifying the spelling would break hosts that match the exact
// text.
inline constexpr const char *kRemoveFileNoFtp =
    "iRemoveFile: FTP=NULL: Neuspesno izbrisan fajl na serveru.";

// iSetCurrentFolder (a missing connection reports the FTP failure)
inline constexpr const char *kSetCurrentFolderLocalOk =
    "iSetCurrentFolder: Fchdir: Uspesno promenjen direktorijum.";
inline constexpr const char *kSetCurrentFolderLocalFail =
    "iSetCurrentFolder: Fchdir: Neuspesno promenjen direktorijum.";
inline constexpr const char *kSetCurrentFolderFtpOk =
    "iSetCurrentFolder: FTP->SetCurrentDirectory: Uspesno promenjen direktorijum na serveru.";
// The text names SetCurrentDirectory even when there was no connection to call it on, so a host
// cannot tell the two cases apart.
inline constexpr const char *kSetCurrentFolderFtpFail =
    "iSetCurrentFolder: FTP->SetCurrentDirectory: Neuspesno promenjen direktorijum na serveru.";

// iGetCurrentFolder
inline constexpr const char *kGetCurrentFolderLocalOk =
    "iGetCurrentFolder: FgetDir: Uspesno uzet naziv foldera.";
inline constexpr const char *kGetCurrentFolderLocalFail =
    "iGetCurrentFolder: FgetDir: Neuspesno uzet naziv foldera.";
inline constexpr const char *kGetCurrentFolderFtpOk =
    "iGetCurrentFolder: FTP->GetCurrentDirectory: Uspesno uzet naziv foldera.";
inline constexpr const char *kGetCurrentFolderFtpFail =
    "iGetCurrentFolder: FTP->GetCurrentDirectory: Neuspesno uzet naziv foldera.";

// iPutFile
inline constexpr const char *kPutFileProgress = "iPutFile:";
inline constexpr const char *kPutFileNoInput = "iPutFile: Could not open the local input file.";
inline constexpr const char *kPutFileNoBuffer = "iPutFile: Could not allocate the copy buffer.";
inline constexpr const char *kPutFileReadError = "iPutFile: In.Read(..) error.";
// Ftp=NULL stands for a missing connection, Tarvo=NULL in the next text for a missing remote file;
// the rest of both is the same.
inline constexpr const char *kPutFileNoFtp =
    "iPutFile: Ftp=NULL: Greska prilikom prebacivanja podataka na server.";
inline constexpr const char *kPutFileNoRemote =
    "iPutFile: Tarvo=NULL: Greska prilikom prebacivanja podataka na server.";
// The user broke off the transfer. Session::cancelled() is true only while the flag equals 1, so
// other nonzero values do not count as a cancel.
inline constexpr const char *kPutFileCancelled =
    "iPutFile: Korisnik je prekinuo transfer podataka.";
inline constexpr const char *kPutFileWriteError = "iPutFile: Tarvo->Write(...) error.";

// iGetFile
inline constexpr const char *kGetFileProgress = "iGetFile:";
inline constexpr const char *kGetFileNoOutput = "iGetFile: Could not open the output file.";
inline constexpr const char *kGetFileNoBuffer = "iGetFile: Could not allocate the copy buffer.";
inline constexpr const char *kGetFileNoFtp =
    "iGetFile: Ftp=NULL: Greska prilikom preuzimanja podataka sa servera.";
inline constexpr const char *kGetFileNoRemote =
    "iGetFile: Tarvo=NULL: Greska prilikom preuzimanja podataka sa servera.";
inline constexpr const char *kGetFileReadError = "iGetFile: Tarvo->Read(..) error.";
inline constexpr const char *kGetFileCancelled =
    "iGetFile: Korisnik je prekinuo transfer podataka.";
inline constexpr const char *kGetFileWriteError = "iGetFile: In.Write(..) error.";

// The local copy behind iPutFile and iGetFile in the local mode
inline constexpr const char *kLocalCopyProgress = "LocalCpFile:";
// These lines start with LocalCpFile, not with the command's name, so the text alone does not show
// whether iPutFile or iGetFile ran the copy.
inline constexpr const char *kLocalCopyNoInput = "LocalCpFile: Could not open the input file.";
inline constexpr const char *kLocalCopyNoOutput = "LocalCpFile: Could not open the output file.";
inline constexpr const char *kLocalCopyNoBuffer =
    "LocalCpFile: Could not allocate the copy buffer.";
inline constexpr const char *kLocalCopyReadError = "LocalCpFile: Read error.";
inline constexpr const char *kLocalCopyWriteError = "LocalCpFile: Write error.";
inline constexpr const char *kLocalCopyOk = "LocalCpFile: Uspesno zavrsila rad.";

// iFindFile
inline constexpr const char *kFindNoFtpFind = "iFindFirstFile: iFtpFindFile=NULL.";
// The server did not give the listing (refused, cut, timed out): told apart
// from a folder with no matching entry, which sends nothing.
inline constexpr const char *kFindListingFailed =
    "iFindFile: iFtpFindFile: Neuspesno preuzimanje liste fajlova sa servera.";

// iCompress
inline constexpr const char *kCompressNoSource =
    "iCompress: fromFile.Open(..)=false: Neuspesna kompresija.";
// No full stop at the end here or in the short-read line, while the other iCompress outcome lines
// have one; adding it would change the matched bytes.
inline constexpr const char *kCompressNoBuffer = "iCompress: pBuf=NULL: Neuspesna kompresija";
inline constexpr const char *kCompressShortRead =
    "iCompress: Read(pBuf,len)!=len: Neuspesna kompresija";
// toFile is null when CreateCompressedFile makes no object, as for a method other than 0 with no
// name given.
inline constexpr const char *kCompressNoCoder = "iCompress: toFile=NULL: Neuspesna kompresija.";
inline constexpr const char *kCompressNoDestination =
    "iCompress: toFile->Open(..)=false: Neuspesna kompresija.";
inline constexpr const char *kCompressOk = "iCompress: Datoteka je uspesno kompresovana.";
inline constexpr const char *kCompressFileError = "iCompress: File error: Neuspesna kompresija.";

// iDecompress
inline constexpr const char *kDecompressNoCoder =
    "iDecompress: fromFile=NULL: Neuspesna dekompresija";
// A source that could not be looked at still gets an object from CreateCompressedFile, so its
// failure shows up here, in Open, rather than as fromFile=NULL.
inline constexpr const char *kDecompressNoSource =
    "iDecompress: fromFile->Open(..)=false: Neuspesna dekompresija";
inline constexpr const char *kDecompressNoBuffer = "iDecompress: pBuf=NULL: Neuspesna dekompresija";
// LzwFile stops decoding at a damaged code, so a broken or truncated stream can end in a Read
// shorter than size.
inline constexpr const char *kDecompressShortRead =
    "iDecompress: fromFile->Read(..)!=size: Neuspesna dekompresija";
inline constexpr const char *kDecompressNoDestination =
    "iDecompress: toFile.Open(...)=false: Neuspesna dekompresija";
inline constexpr const char *kDecompressOk = "iDecompress: Datoteka je uspesno dekompresovana.";
// A platform FileError caught inside the command becomes this line instead of reaching the
// exports.
inline constexpr const char *kDecompressFileError =
    "iDecompress: File error: Neuspesna dekompresija";

// iRenameFile (version 1.1)
inline constexpr const char *kRenameFileLocalOk = "iRenameFile: Frename: Uspesno preimenovan fajl.";
inline constexpr const char *kRenameFileLocalFail =
    "iRenameFile: Frename: Neuspesno preimenovan fajl.";
inline constexpr const char *kRenameFileLocalTaken =
    "iRenameFile: Frename: Novo ime vec postoji: Neuspesno preimenovan fajl.";
inline constexpr const char *kRenameFileFtpOk =
    "iRenameFile: FTP->Rename: Uspesno preimenovan fajl na serveru.";
inline constexpr const char *kRenameFileFtpFail =
    "iRenameFile: FTP->Rename: Neuspesno preimenovan fajl na serveru.";
inline constexpr const char *kRenameFileFtpTaken =
    "iRenameFile: FTP->Rename: Novo ime vec postoji na serveru: Neuspesno preimenovan fajl na "
    "serveru.";
inline constexpr const char *kRenameFileFtpUnchecked =
    "iRenameFile: FTP->Rename: Novo ime nije moguce proveriti: Neuspesno preimenovan fajl na "
    "serveru.";
inline constexpr const char *kRenameFileNoFtp =
    "iRenameFile: FTP=NULL: Neuspesno preimenovan fajl na serveru.";

// iRemoveFolder (version 1.1)
inline constexpr const char *kRemoveFolderLocalOk =
    "iRemoveFolder: FremoveDir: Uspesno izbrisan folder.";
inline constexpr const char *kRemoveFolderLocalFail =
    "iRemoveFolder: FremoveDir: Neuspesno izbrisan folder.";
inline constexpr const char *kRemoveFolderFtpOk =
    "iRemoveFolder: FTP->RemoveDirectory: Uspesno izbrisan folder na serveru.";
inline constexpr const char *kRemoveFolderFtpFail =
    "iRemoveFolder: FTP->RemoveDirectory: Neuspesno izbrisan folder na serveru.";
inline constexpr const char *kRemoveFolderNoFtp =
    "iRemoveFolder: FTP=NULL: Neuspesno izbrisan folder na serveru.";

// iGetFileTime (version 1.1)
inline constexpr const char *kGetFileTimeLocalOk =
    "iGetFileTime: FgetTime: Uspesno uzeto vreme fajla.";
inline constexpr const char *kGetFileTimeLocalFail =
    "iGetFileTime: FgetTime: Neuspesno uzeto vreme fajla.";
inline constexpr const char *kGetFileTimeFtpOk =
    "iGetFileTime: FTP->GetFileTime: Uspesno uzeto vreme fajla sa servera.";
inline constexpr const char *kGetFileTimeFtpFail =
    "iGetFileTime: FTP->GetFileTime: Neuspesno uzeto vreme fajla sa servera.";
inline constexpr const char *kGetFileTimeNoFtp =
    "iGetFileTime: FTP=NULL: Neuspesno uzeto vreme fajla sa servera.";

// iSetFileTime (version 1.1)
inline constexpr const char *kSetFileTimeLocalOk =
    "iSetFileTime: FsetTime: Uspesno postavljeno vreme fajla.";
inline constexpr const char *kSetFileTimeLocalFail =
    "iSetFileTime: FsetTime: Neuspesno postavljeno vreme fajla.";
inline constexpr const char *kSetFileTimeLocalRange =
    "iSetFileTime: FsetTime: Vreme je van opsega: Neuspesno postavljeno vreme fajla.";
inline constexpr const char *kSetFileTimeFtpOk =
    "iSetFileTime: FTP->SetFileTime: Uspesno postavljeno vreme fajla na serveru.";
inline constexpr const char *kSetFileTimeFtpFail =
    "iSetFileTime: FTP->SetFileTime: Neuspesno postavljeno vreme fajla na serveru.";
inline constexpr const char *kSetFileTimeFtpRange =
    "iSetFileTime: FTP->SetFileTime: Vreme je van opsega: Neuspesno postavljeno vreme fajla na "
    "serveru.";
inline constexpr const char *kSetFileTimeFtpNotTaken =
    "iSetFileTime: FTP->SetFileTime: Server ne prima MFMT, SITE UTIME ni MDTM: Neuspesno "
    "postavljeno vreme fajla na serveru.";
inline constexpr const char *kSetFileTimeWinInet =
    "iSetFileTime: WinInet: WinInet ne moze da postavi vreme fajla: Neuspesno postavljeno vreme "
    "fajla na serveru.";
inline constexpr const char *kSetFileTimeNoFtp =
    "iSetFileTime: FTP=NULL: Neuspesno postavljeno vreme fajla na serveru.";

// iGetLengthHigh (version 1.1)
inline constexpr const char *kGetLengthHighOk = "iGetLengthHigh: Uspesno uzeta velicina fajla.";
inline constexpr const char *kGetLengthHighNoEntry =
    "iGetLengthHigh: Nema tekuceg fajla: Neuspesno uzeta velicina fajla.";
// iResumeGetFile (version 1.1).  The source is the remote file, the
// destination the local one (in the local mode both are local files).  A
// transfer that moved bytes over FTP ends without a line, as iGetFile does;
// the local mode ends with Done, as its copy does; Whole is the success that
// moved nothing.
inline constexpr const char *kResumeGetProgress = "iResumeGetFile:";
inline constexpr const char *kResumeGetWhole =
    "iResumeGetFile: Odredisni fajl je vec ceo: Nista nije preneto.";
inline constexpr const char *kResumeGetDone = "iResumeGetFile: Uspesno nastavljen prenos fajla.";
inline constexpr const char *kResumeGetNoSource =
    "iResumeGetFile: Izvorni fajl nije moguce otvoriti: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumeGetNoDestination =
    "iResumeGetFile: Odredisni fajl nije moguce otvoriti: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumeGetLonger =
    "iResumeGetFile: Odredisni fajl je duzi od izvornog: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumeGetDiffers =
    "iResumeGetFile: Kraj odredisnog fajla se ne slaze sa izvornim: Neuspesno nastavljen prenos "
    "fajla.";
inline constexpr const char *kResumeGetChanged =
    "iResumeGetFile: Fajl na serveru se promenio u toku prenosa: Neuspesno nastavljen prenos "
    "fajla.";
inline constexpr const char *kResumeGetRestRefused =
    "iResumeGetFile: FTP->Restart: Server ne prima REST: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumeGetNoSize =
    "iResumeGetFile: FTP->GetFileSize: Server ne javlja velicinu fajla: Neuspesno nastavljen "
    "prenos fajla.";
inline constexpr const char *kResumeGetNoFtp =
    "iResumeGetFile: Ftp=NULL: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumeGetNoBuffer =
    "iResumeGetFile: Nema memorije za bafer: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumeGetReadError =
    "iResumeGetFile: Greska pri citanju izvornog fajla: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumeGetWriteError =
    "iResumeGetFile: Greska pri upisu odredisnog fajla: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumeGetCancelled =
    "iResumeGetFile: Korisnik je prekinuo transfer podataka.";
inline constexpr const char *kResumeGetWinInet =
    "iResumeGetFile: WinInet: WinInet ne moze da nastavi prenos: Neuspesno nastavljen prenos "
    "fajla.";

// iResumePutFile (version 1.1).  The source is the local file, the
// destination the remote one; the lines end as those of iResumeGetFile do.
// A server that does not tell the destination's size is taken to have no
// such file: the whole file is sent.
inline constexpr const char *kResumePutProgress = "iResumePutFile:";
inline constexpr const char *kResumePutWhole =
    "iResumePutFile: Odredisni fajl je vec ceo: Nista nije preneto.";
inline constexpr const char *kResumePutDone = "iResumePutFile: Uspesno nastavljen prenos fajla.";
inline constexpr const char *kResumePutNoSource =
    "iResumePutFile: Izvorni fajl nije moguce otvoriti: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumePutNoDestination =
    "iResumePutFile: Odredisni fajl nije moguce otvoriti: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumePutLonger =
    "iResumePutFile: Odredisni fajl je duzi od izvornog: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumePutDiffers =
    "iResumePutFile: Kraj odredisnog fajla se ne slaze sa izvornim: Neuspesno nastavljen prenos "
    "fajla.";
inline constexpr const char *kResumePutChanged =
    "iResumePutFile: Fajl na serveru se promenio u toku prenosa: Neuspesno nastavljen prenos "
    "fajla.";
inline constexpr const char *kResumePutRestRefused =
    "iResumePutFile: FTP->Restart: Server ne prima REST: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumePutNoFtp =
    "iResumePutFile: Ftp=NULL: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumePutNoBuffer =
    "iResumePutFile: Nema memorije za bafer: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumePutReadError =
    "iResumePutFile: Greska pri citanju izvornog fajla: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumePutWriteError =
    "iResumePutFile: Greska pri upisu odredisnog fajla: Neuspesno nastavljen prenos fajla.";
inline constexpr const char *kResumePutCancelled =
    "iResumePutFile: Korisnik je prekinuo transfer podataka.";
inline constexpr const char *kResumePutWinInet =
    "iResumePutFile: WinInet: WinInet ne moze da nastavi prenos: Neuspesno nastavljen prenos "
    "fajla.";

// iDownloadFile: the record's error text
inline constexpr const char *kDownloadNoSession = "The internet session could not be opened.";
// A complete sentence, unlike the next text, which ends in a colon and a space so that the
// description can be appended directly.
inline constexpr const char *kDownloadNoLocalFile = "The local file could not be created.";
// Followed by the system's description of the failure.
inline constexpr const char *kDownloadWriteFailed = "The local file could not be written: ";

}  // namespace tarvo::core::lines
