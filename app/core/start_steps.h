#pragma once

class Startup;

// Puts the start-up step of every service that exists into the sequence.
void addStartSteps(Startup &startup);

// Connects the API client and the account registry to the mail store and the outbox.
void wireServices();
