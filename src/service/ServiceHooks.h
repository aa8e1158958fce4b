#pragma once

// Gives the lower layers what they reach the service through: the photo commit of the records.
// Every program (the window client, the command line) and every test that commits a photo calls it
// once at start, on the main thread. Calling it again changes nothing.
void registerServiceHooks();
