/*
 * Turns the library's fixed report lines into plain English and sends the host's own lines out. A
 * library line is looked up in a table by its exact text and its meaning is added after it; the
 * result is held by the progress display while that is active, and otherwise goes out as a note.
 * say writes to standard output, note and complain to standard error. On a thread that has set a
 * sink, these three deliver there instead, with a flag that tells the two kinds apart. Text passes
 * through shown once, just before it is delivered.
 */
#include "terminal/messages.h"

#include <cstdio>

#include "terminal/progress.h"
#include "terminal/untrusted.h"

namespace cli {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Each key must equal the library's line byte for byte, odd spellings and end punctuation
// included: "krteiranje" has to stay as it is, and some iCompress and iDecompress keys end without
// a full stop where others have one. A key split over two literals is joined by the compiler, so
// the space at the break is part of the key. Meanings need not be unique ("continued and complete"
// serves both directions), so a meaning cannot be traced back to one line. The views point at
// literals, which last as long as the program.
const std::vector<Entry> kTable = {
    // Connection
    {"iConnect: Uspesno konektovanje na server.", "connected"},
    {"iConnect: TarvoInfo *p=NULL: Neuspesno konektovanje na server.",
     "could not open the connection (out of memory)"},
    {"iConnect: iSession=NULL: Neuspesno konektovanje na server.",
     "could not start the internet session"},
    {"iConnect: FPP=NULL: Neuspesno konektovanje na server.",
     "could not log on (server unreachable, refused, or wrong user/password)"},
    {"iConnect: Sertifikat: Ime servera se ne slaze sa sertifikatom: Neuspesno konektovanje na "
     "server.",
     "the server's certificate was not trusted: it is for another name (someone in between?)"},
    {"iConnect: Sertifikat: Sertifikat servera je istekao ili jos ne vazi: Neuspesno konektovanje "
     "na server.",
     "the server's certificate was not trusted: it has expired or is not valid yet"},
    {"iConnect: Sertifikat: Izdavac sertifikata servera nije poverljiv: Neuspesno konektovanje na "
     "server.",
     "the server's certificate was not trusted: its issuer is unknown or not trusted "
     "(self-signed, or someone in between?)"},
    {"iDisconnect: Uspesno diskonektovanje sa servera.", "disconnected"},
    // Folders and files
    {"iCreateFolder: FTP->CreateDirectory: Uspesno napravlen folder na serveru.",
     "folder created on the server"},
    {"iCreateFolder: FTP->CreateDirectory=false: Neuspesno krteiranje foldera na serveru.",
     "the server did not create the folder (it exists, its parent is missing, or no permission)"},
    {"iCreateFolder: FcreatDir: Uspesno napravlen folder na serveru.", "folder created"},
    {"iCreateFolder: FcreatDir: Neuspesno krteiranje foldera na serveru.",
     "could not create the folder (it exists, its parent is missing, or no permission)"},
    {"iCreateFolder: iFtp=NULL: Neuspesno krteiranje foldera na serveru.",
     "no FTP connection to create the folder on"},
    {"iRemoveFile: FTP->Remove: Uspesno izbrisan fajl na serveru.", "file removed on the server"},
    {"iRemoveFile: FTP->Remove: Neuspesno izbrisan fajl na serveru.",
     "the server did not remove the file (no such file, a folder, or no permission)"},
    {"iRemoveFile: FTP=NULL: Neuspesno izbrisan fajl na serveru.",
     "no FTP connection to remove the file on"},
    {"iRemoveFile: Fdelete: Uspesno izbrisan fajl na serveru.", "file removed"},
    {"iRemoveFile: Fdelete: Neuspesno izbrisan fajl na serveru.",
     "could not remove the file (no such file, a folder, or no permission)"},
    {"iSetCurrentFolder: FTP->SetCurrentDirectory: Uspesno promenjen direktorijum na serveru.",
     "changed folder on the server"},
    {"iSetCurrentFolder: FTP->SetCurrentDirectory: Neuspesno promenjen direktorijum na serveru.",
     "the server did not change folder (no such folder, or no permission)"},
    {"iSetCurrentFolder: Fchdir: Uspesno promenjen direktorijum.", "changed folder"},
    {"iSetCurrentFolder: Fchdir: Neuspesno promenjen direktorijum.",
     "could not change folder (no such folder, or no permission)"},
    {"iGetCurrentFolder: FTP->GetCurrentDirectory: Uspesno uzet naziv foldera.",
     "the server named its current folder"},
    {"iGetCurrentFolder: FTP->GetCurrentDirectory: Neuspesno uzet naziv foldera.",
     "the server did not name its current folder"},
    {"iGetCurrentFolder: FgetDir: Uspesno uzet naziv foldera.", "current folder found"},
    {"iGetCurrentFolder: FgetDir: Neuspesno uzet naziv foldera.",
     "could not find the current folder (removed, or its name too long)"},
    // Listing
    {"iFindFirstFile: iFtpFindFile=NULL.", "could not start a listing on the server"},
    {"iFindFile: iFtpFindFile: Neuspesno preuzimanje liste fajlova sa servera.",
     "the server did not give the listing (refused, no such folder, cut off, timed out, or too "
     "long)"},
    // Transfer
    {"iPutFile: Could not open the local input file.",
     "could not read the local file (no such file, not a regular file, or no permission)"},
    {"iPutFile: Could not allocate the copy buffer.",
     "not enough memory for a chunk of that size (try a smaller 'chunk')"},
    {"iPutFile: In.Read(..) error.", "reading the local file failed, or it is too large"},
    {"iPutFile: Ftp=NULL: Greska prilikom prebacivanja podataka na server.",
     "no FTP connection to upload on"},
    {"iPutFile: Tarvo=NULL: Greska prilikom prebacivanja podataka na server.",
     "the server did not accept the file (no permission, or a bad name)"},
    {"iPutFile: Tarvo->Write(...) error.",
     "sending to the server failed (the connection broke, or the server ended the transfer)"},
    {"iPutFile: Korisnik je prekinuo transfer podataka.", "the upload was stopped"},
    {"iGetFile: Could not open the output file.",
     "could not create the local file (no permission, not a regular file, or in use)"},
    {"iGetFile: Could not allocate the copy buffer.",
     "not enough memory for a chunk of that size (try a smaller 'chunk')"},
    {"iGetFile: Ftp=NULL: Greska prilikom preuzimanja podataka sa servera.",
     "no FTP connection to download on"},
    {"iGetFile: Tarvo=NULL: Greska prilikom preuzimanja podataka sa servera.",
     "the server did not send the file (no such file, or no permission)"},
    {"iGetFile: Tarvo->Read(..) error.",
     "receiving from the server failed (the connection broke, or the server ended the "
     "transfer)"},
    {"iGetFile: In.Write(..) error.", "writing the local file failed (disk full?)"},
    {"iGetFile: Korisnik je prekinuo transfer podataka.", "the download was stopped"},
    // Local copy (the transfers of the local mode)
    {"LocalCpFile: Uspesno zavrsila rad.", "copied"},
    {"LocalCpFile: Could not open the input file.",
     "could not read the source (no such file, not a regular file, in use, or no permission)"},
    {"LocalCpFile: Could not open the output file.",
     "could not create the destination (no permission, not a regular file, or in use)"},
    {"LocalCpFile: Could not allocate the copy buffer.", "not enough memory to copy"},
    {"LocalCpFile: Read error.", "reading the source failed"},
    {"LocalCpFile: Write error.", "writing the destination failed (disk full?)"},
    // Compression
    {"iCompress: Datoteka je uspesno kompresovana.", "packed"},
    {"iCompress: fromFile.Open(..)=false: Neuspesna kompresija.",
     "could not read the source (no such file, not a regular file, in use, or no permission)"},
    {"iCompress: pBuf=NULL: Neuspesna kompresija",
     "the source is too large to pack (4 GiB or more), or no memory"},
    {"iCompress: Read(pBuf,len)!=len: Neuspesna kompresija", "reading the source failed"},
    {"iCompress: toFile=NULL: Neuspesna kompresija.", "could not set up the container"},
    {"iCompress: toFile->Open(..)=false: Neuspesna kompresija.",
     "could not create the container (no permission, not a regular file, or in use)"},
    {"iCompress: File error: Neuspesna kompresija.",
     "reading the source or writing the container failed"},
    {"iDecompress: Datoteka je uspesno dekompresovana.", "unpacked"},
    {"iDecompress: fromFile=NULL: Neuspesna dekompresija",
     "not a container (no such file, or no signature)"},
    {"iDecompress: fromFile->Open(..)=false: Neuspesna dekompresija",
     "could not read the container (in use, or no permission)"},
    {"iDecompress: fromFile->Read(..)!=size: Neuspesna dekompresija",
     "the container is damaged or cut short"},
    {"iDecompress: pBuf=NULL: Neuspesna dekompresija", "not enough memory to unpack"},
    {"iDecompress: toFile.Open(...)=false: Neuspesna dekompresija",
     "could not create the destination (no permission, not a regular file, or in use)"},
    {"iDecompress: File error: Neuspesna dekompresija",
     "reading the container or writing the destination failed"},
    // Rename and remove folder (version 1.1)
    {"iRenameFile: Frename: Uspesno preimenovan fajl.", "renamed"},
    {"iRenameFile: Frename: Novo ime vec postoji: Neuspesno preimenovan fajl.",
     "not renamed: the new name exists (nothing is ever replaced)"},
    {"iRenameFile: Frename: Neuspesno preimenovan fajl.",
     "could not rename (no such file, in use, another volume, or no permission)"},
    {"iRenameFile: FTP->Rename: Uspesno preimenovan fajl na serveru.", "renamed on the server"},
    {"iRenameFile: FTP->Rename: Novo ime vec postoji na serveru: Neuspesno preimenovan fajl na "
     "serveru.",
     "not renamed: the new name exists on the server (nothing is ever replaced)"},
    {"iRenameFile: FTP->Rename: Novo ime nije moguce proveriti: Neuspesno preimenovan fajl na "
     "serveru.",
     "not renamed: the server could not say whether the new name exists (its folder could not be "
     "listed)"},
    {"iRenameFile: FTP->Rename: Neuspesno preimenovan fajl na serveru.",
     "the server did not rename (no such file, or no permission)"},
    {"iRenameFile: FTP=NULL: Neuspesno preimenovan fajl na serveru.",
     "no FTP connection to rename on"},
    {"iRemoveFolder: FremoveDir: Uspesno izbrisan folder.", "folder removed"},
    {"iRemoveFolder: FremoveDir: Neuspesno izbrisan folder.",
     "could not remove the folder (not empty, not a folder, no such folder, or no permission)"},
    {"iRemoveFolder: FTP->RemoveDirectory: Uspesno izbrisan folder na serveru.",
     "folder removed on the server"},
    {"iRemoveFolder: FTP->RemoveDirectory: Neuspesno izbrisan folder na serveru.",
     "the server did not remove the folder (not empty, not a folder, no such folder, or no "
     "permission)"},
    {"iRemoveFolder: FTP=NULL: Neuspesno izbrisan folder na serveru.",
     "no FTP connection to remove the folder on"},
    // File times and sizes (version 1.1)
    {"iGetFileTime: FgetTime: Uspesno uzeto vreme fajla.", "file time read"},
    {"iGetFileTime: FgetTime: Neuspesno uzeto vreme fajla.",
     "could not read the file's time (no such file, or no permission)"},
    {"iGetFileTime: FTP->GetFileTime: Uspesno uzeto vreme fajla sa servera.",
     "the server told the file's time"},
    {"iGetFileTime: FTP->GetFileTime: Neuspesno uzeto vreme fajla sa servera.",
     "the server did not tell the file's time (no such file, a folder, or an answer that is no "
     "time)"},
    {"iGetFileTime: FTP=NULL: Neuspesno uzeto vreme fajla sa servera.",
     "no FTP connection to ask for the file's time on"},
    {"iSetFileTime: FsetTime: Uspesno postavljeno vreme fajla.", "file time set"},
    {"iSetFileTime: FsetTime: Neuspesno postavljeno vreme fajla.",
     "could not set the file's time (no such file, or no permission)"},
    {"iSetFileTime: FsetTime: Vreme je van opsega: Neuspesno postavljeno vreme fajla.",
     "the file system cannot keep that time; the file keeps its own"},
    {"iSetFileTime: FTP->SetFileTime: Uspesno postavljeno vreme fajla na serveru.",
     "file time set on the server"},
    {"iSetFileTime: FTP->SetFileTime: Neuspesno postavljeno vreme fajla na serveru.",
     "the server did not set the file's time (no such file, or no permission)"},
    {"iSetFileTime: FTP->SetFileTime: Vreme je van opsega: Neuspesno postavljeno vreme fajla na "
     "serveru.",
     "the server cannot keep that time; the file keeps its own"},
    {"iSetFileTime: FTP->SetFileTime: Server ne prima MFMT, SITE UTIME ni MDTM: Neuspesno "
     "postavljeno vreme fajla na serveru.",
     "the server cannot set file times (no MFMT, SITE UTIME or MDTM with a time)"},
    {"iSetFileTime: WinInet: WinInet ne moze da postavi vreme fajla: Neuspesno postavljeno vreme "
     "fajla na serveru.",
     "this build's FTP (WinInet) cannot set file times"},
    {"iSetFileTime: FTP=NULL: Neuspesno postavljeno vreme fajla na serveru.",
     "no FTP connection to set the file's time on"},
    {"iGetLengthHigh: Uspesno uzeta velicina fajla.", "size read"},
    {"iGetLengthHigh: Nema tekuceg fajla: Neuspesno uzeta velicina fajla.",
     "no listed entry to give the size of"},
    // Continuing a transfer (version 1.1)
    {"iResumeGetFile: Odredisni fajl je vec ceo: Nista nije preneto.",
     "the local file is already whole: nothing moved"},
    {"iResumeGetFile: Uspesno nastavljen prenos fajla.", "continued and complete"},
    {"iResumeGetFile: Izvorni fajl nije moguce otvoriti: Neuspesno nastavljen prenos fajla.",
     "could not open the remote file (no such file, or no permission)"},
    {"iResumeGetFile: Odredisni fajl nije moguce otvoriti: Neuspesno nastavljen prenos fajla.",
     "could not open the local file to continue (a link, not a regular file, in use, or no "
     "permission)"},
    {"iResumeGetFile: Odredisni fajl je duzi od izvornog: Neuspesno nastavljen prenos fajla.",
     "not continued: the local file is longer than the remote file; it is untouched"},
    {"iResumeGetFile: Kraj odredisnog fajla se ne slaze sa izvornim: Neuspesno nastavljen prenos "
     "fajla.",
     "not continued: the end of the local file differs from the remote file (changed, or another "
     "file); it is untouched"},
    {"iResumeGetFile: Fajl na serveru se promenio u toku prenosa: Neuspesno nastavljen prenos "
     "fajla.",
     "not continued: the remote file changed meanwhile; nothing was written"},
    {"iResumeGetFile: FTP->Restart: Server ne prima REST: Neuspesno nastavljen prenos fajla.",
     "not continued: the server cannot restart a transfer (REST refused); nothing moved"},
    {"iResumeGetFile: FTP->GetFileSize: Server ne javlja velicinu fajla: Neuspesno nastavljen "
     "prenos fajla.",
     "not continued: the server does not tell the file's size (or has no such file)"},
    {"iResumeGetFile: Ftp=NULL: Neuspesno nastavljen prenos fajla.",
     "no FTP connection to continue on"},
    {"iResumeGetFile: Nema memorije za bafer: Neuspesno nastavljen prenos fajla.",
     "not enough memory for a chunk of that size (try a smaller 'chunk')"},
    {"iResumeGetFile: Greska pri citanju izvornog fajla: Neuspesno nastavljen prenos fajla.",
     "receiving from the server failed, or the file grew meanwhile; the local file keeps what "
     "arrived"},
    {"iResumeGetFile: Greska pri upisu odredisnog fajla: Neuspesno nastavljen prenos fajla.",
     "writing the local file failed (disk full?); it keeps what was written"},
    {"iResumeGetFile: Korisnik je prekinuo transfer podataka.",
     "the download was stopped; what moved is kept, and can be continued"},
    {"iResumeGetFile: WinInet: WinInet ne moze da nastavi prenos: Neuspesno nastavljen prenos "
     "fajla.",
     "WinInet cannot continue a transfer; nothing moved"},
    {"iResumePutFile: Odredisni fajl je vec ceo: Nista nije preneto.",
     "the remote file is already whole: nothing moved"},
    {"iResumePutFile: Uspesno nastavljen prenos fajla.", "continued and complete"},
    {"iResumePutFile: Izvorni fajl nije moguce otvoriti: Neuspesno nastavljen prenos fajla.",
     "could not open the local file (no such file, or no permission)"},
    {"iResumePutFile: Odredisni fajl nije moguce otvoriti: Neuspesno nastavljen prenos fajla.",
     "the server would not let the remote file be read or continued (no permission, or no restart "
     "of uploads)"},
    {"iResumePutFile: Odredisni fajl je duzi od izvornog: Neuspesno nastavljen prenos fajla.",
     "not continued: the remote file is longer than the local file; it is untouched"},
    {"iResumePutFile: Kraj odredisnog fajla se ne slaze sa izvornim: Neuspesno nastavljen prenos "
     "fajla.",
     "not continued: the end of the remote file differs from the local file (changed, or another "
     "file); it is untouched"},
    {"iResumePutFile: Fajl na serveru se promenio u toku prenosa: Neuspesno nastavljen prenos "
     "fajla.",
     "not continued: the remote file changed meanwhile; nothing was written"},
    {"iResumePutFile: FTP->Restart: Server ne prima REST: Neuspesno nastavljen prenos fajla.",
     "not continued: the server cannot restart a transfer (REST refused); nothing moved"},
    {"iResumePutFile: Ftp=NULL: Neuspesno nastavljen prenos fajla.",
     "no FTP connection to continue on"},
    {"iResumePutFile: Nema memorije za bafer: Neuspesno nastavljen prenos fajla.",
     "not enough memory for a chunk of that size (try a smaller 'chunk')"},
    {"iResumePutFile: Greska pri citanju izvornog fajla: Neuspesno nastavljen prenos fajla.",
     "reading the local file failed, or it is too large"},
    {"iResumePutFile: Greska pri upisu odredisnog fajla: Neuspesno nastavljen prenos fajla.",
     "sending to the server failed (the connection broke, or the server ended the transfer)"},
    {"iResumePutFile: Korisnik je prekinuo transfer podataka.",
     "the upload was stopped; what moved is kept, and can be continued"},
    {"iResumePutFile: WinInet: WinInet ne moze da nastavi prenos: Neuspesno nastavljen prenos "
     "fajla.",
     "WinInet cannot continue a transfer; nothing moved"},
};

}  // namespace

// Hands out the table itself, not a copy, in the order written above. Code that runs before main
// in another source file must not rely on it, since the vector may not be built yet. Once built it
// is only read, so threads can share it without a lock.
const std::vector<Entry> &outcomeExplanations() { return kTable; }

// Compares the whole line with one key after another, with no trimming and no partial match.
// "iRenameFile: Frename: Uspesno preimenovan fajl." gives "renamed"; the same line without its
// full stop, or with a newline after it, gives nothing. A line that carries a changing part, such
// as a path, can therefore not be explained by this table. The view returned points into the
// table's literals and not into the argument, so it may outlive the line that was asked about.
std::string_view explainOutcome(std::string_view line) {
    // The first match ends the search: a second entry with the same key would have no effect, so a
    // changed wording belongs in the existing entry.
    for (const Entry &e : kTable)
        if (e.first == line) return e.second;
    // An empty view is the sign for "not known". An entry with an empty meaning would look the
    // same to the caller, so a meaning must hold some text.
    return {};
}

// Returns a reference to the calling thread's own pointer, so the same call serves to read the
// sink and to set it. The reference must not be handed to another thread, which would then change
// this thread's sink. The pointer does not own what it points to: whoever sets it has to put it
// back before the sink is destroyed, or the next say or note on this thread would use a dead
// object.
LineSink *&threadSink() {
    // Starts as null in each new thread, even one started by a thread that has a sink. Work moved
    // to a thread of its own therefore reports to the terminal unless the pointer is set there as
    // well.
    static thread_local LineSink *sink = nullptr;
    return sink;
}

// Keeps the library's own words and adds the meaning after them, so that a line can still be found
// by its original text. "LocalCpFile: Uspesno zavrsila rad." becomes "LocalCpFile: Uspesno
// zavrsila rad. -- copied". The line must not be null, since the lookup measures its length first.
std::string libraryLineText(const char *line) {
    std::string_view meaning = explainOutcome(line);
    // A line without a known meaning comes back unchanged, with no dashes after it. Both branches
    // become a std::string, so the result is a copy and does not depend on the caller's buffer.
    return meaning.empty() ? line : std::string(line) + " -- " + std::string(meaning);
}

// Takes one line without its newline, which is added below on the way to the terminal. On a thread
// with a sink nothing is printed here.
void say(const std::string &text) {
    // The flag true marks text meant for standard output; note passes false. The return comes
    // before the progress display is touched, so a thread with a sink leaves the display alone.
    if (LineSink *sink = threadSink()) return sink->line(shown(text), true);
    // The display has to hear of the line before its first byte is written, as both may share the
    // terminal.
    progress().interrupt();
    const std::string safe = shown(text);
    // Written by length and not as a format or a C string: a percent sign in a file name stays a
    // percent sign, and a zero byte would not cut the line short.
    std::fwrite(safe.data(), 1, safe.size(), stdout);
    std::fputc('\n', stdout);
    // When standard output is a file or a pipe it is buffered in blocks; the flush lets a reader
    // see each line as it is said.
    std::fflush(stdout);
}

// Reports a line from the library in one of two ways. While the progress display is active the
// line is handed to it; otherwise note takes it to this thread's sink or to standard error.
// Library lines thus stay out of standard output when they go through note, and a script that
// reads the host's output does not find them mixed in.
void sayLibraryLine(const char *line) {
    const std::string text = libraryLineText(line);
    // The display is asked before the sink, so an active display takes the line even on a thread
    // that has a sink. hold does not go through note, so shown is applied here; the other branch
    // passes the plain text, because note applies shown itself and the line would otherwise go
    // through it twice.
    if (progress().active())
        progress().hold(shown(text));
    else
        note(text);
}

// The counterpart of say for what is not output proper. It follows the same steps, but marks its
// text false for a sink and writes to standard error, so that redirecting standard output leaves
// these lines on the terminal.
void note(const std::string &text) {
    if (LineSink *sink = threadSink()) return sink->line(shown(text), false);
    progress().interrupt();
    // Pushes out what is still buffered for standard output before the note is written. The two
    // streams have separate buffers, and without this a note could appear ahead of output that was
    // produced before it when both lead to the same place.
    std::fflush(stdout);
    const std::string safe = shown(text);
    std::fwrite(safe.data(), 1, safe.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Returns false whatever happens to the text, so that a caller can report and fail in one
// statement: return complain("no such file") prints "tarvo: no such file" and gives the caller's
// own caller false. The result says nothing about whether the line was written.
bool complain(const std::string &text) {
    // The prefix is added before note runs, so a sink receives it as part of the text too.
    // Messages passed in should not bring a prefix of their own.
    note("tarvo: " + text);
    return false;
}

}  // namespace cli
