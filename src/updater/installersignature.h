#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Whether a downloaded installer is the one its publisher signed: a detached
// Ed25519 signature (64 bytes, raw or in base64) over the whole file, checked
// against the public keys the settings list (base64 of the DER form, so a key
// can be rotated by listing the next one beside it). No key is built into the
// agent: without one in the settings nothing verifies.
namespace InstallerSignature {

// True when one of `publicKeys` verifies `signature` over `content`; else
// false with the reason in `why` (no key, a malformed key or signature, or
// a signature no key verifies).
bool verify(const QByteArray &content, const QByteArray &signature, const QStringList &publicKeys, QString *why);

} // namespace InstallerSignature
