#pragma once

// Connects the direct mailbox engine to the API client and the account registry.
void wireExtEngine();
