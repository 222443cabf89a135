#pragma once
// The per-install secret of the control channel and the proofs both ends exchange.
// The secret never travels: each side shows an HMAC over two fresh nonces, so a listener that
// squats a control port learns nothing it could replay, and a client without the secret is
// closed before it can send a command.
#include <string>
#include <string_view>

// File name of the secret in the program folder (mode 0600).
constexpr const char* CONTROL_SECRET_FILE = "Control.key";

// A secret that other users may read (or replace) is refused: any of them could then command
// the engine. Both ends say so, with this text, instead of using it.
constexpr int CONTROL_SECRET_EXPOSED = -1;
std::string ControlSecretExposedText(const std::string& folder);

// Reads the secret of the install in folder, creating it when missing (engine side).
// 1 with secret filled, 0 failure, CONTROL_SECRET_EXPOSED.
int LoadOrCreateControlSecret(const std::string& folder, std::string& secret);
// Reads an existing secret (client side). 1 with secret filled, 0 failure,
// CONTROL_SECRET_EXPOSED.
int ReadControlSecret(const std::string& folder, std::string& secret);

// A fresh random nonce as 32 hex digits.
std::string NewControlNonce();
// Hex HMAC-SHA256 of the secret over a role label and both nonces.
std::string ControlClientProof(std::string_view secret, std::string_view serverNonce,
                               std::string_view clientNonce);
std::string ControlServerProof(std::string_view secret, std::string_view serverNonce,
                               std::string_view clientNonce);
// Constant-time comparison of two proofs.
bool ControlProofEquals(std::string_view a, std::string_view b);
