#pragma once

class Startup;

// Puts the start-up step of every service that exists into the sequence.
void addStartSteps(Startup &startup);
