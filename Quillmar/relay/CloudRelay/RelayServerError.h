#pragma once

// What the user reads when the relay server fails: the client library's text and the server's SQLSTATE
// sorted into a few classes, each told in a sentence of ours that names the server and what to do. The
// library's own text never reaches the user: it is written in the client's terms, may be in another
// language and, for a missing authority file, advises turning certificate verification off.

#include "CloudRelay/RelayServerSettings.h"
#include "Core/QuillmarError.h"

enum class RelayServerFailure
{
    UntrustedCertificate, // not signed by the chosen authority
    NameMismatch,         // signed, but for another name
    UnreadableAuthority,  // the authority file is missing or cannot be read
    NoTLS,
    UnknownHost,
    NoAnswer, // nothing listens at host:port, or it does not answer in time
    RefusedCredentials,
    NoSCRAM, // the server signed in without a SCRAM password bound to the TLS session
    MissingDatabase,
    NotPrepared, // no relay tables, or the role may not use them
    Busy,        // too many connections, starting up or shutting down
    TimedOut,    // a statement ran past its limit
    ConnectionLost,
    Other,
};

// The relay server's failure of one class, in the domain of the relay's errors.
class RelayServerError : public QuillmarError
{
public:
    RelayServerError(RelayServerFailure failure, const QString &sentence);

    RelayServerFailure failure() const { return m_failure; }

private:
    RelayServerFailure m_failure;
};

// The class of a failure from libpq's text and the server's SQLSTATE (empty when there is none; a code in
// the text, as verbose messages carry it, counts too). A text that tells of several attempts, one per
// address of the host, is the class of the attempt that got furthest.
RelayServerFailure classifyRelayServerFailure(const QString &text, const QString &sqlState = {});

// The sentence for a failure of the class with this server.
QString relayServerSentence(RelayServerFailure failure, const RelayServerAddress &address, const QString &caFile,
                            const QString &sqlState = {});

// Classifies and words the failure; logs libpq's text without the password.
RelayServerError relayServerError(const QString &text, const QString &sqlState, const RelayServerAddress &address,
                                  const QString &caFile, const QString &password = {});
