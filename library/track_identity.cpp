/*
 * Derives an 8-byte track ID from a record's artist and title, and decides whether a record can be
 * identified at all. IdentifyTrack normalises genre, album, artist and title, removes noise words
 * from all but the genre, and checks the four against their reject lists in that order, hashing
 * artist and title only when none matches. TrackIdOfNames runs the same normalising and hashing
 * without the checks, so equal names give equal IDs either way.
 */
#include "library/track_identity.h"

#include <cstdio>
#include <cstring>

#include "library/name_normalisation.h"

namespace brek::zomelo {

const char* const kNoiseWords[kNoiseWordCount] = {
    "THE ", "AND ", "LE ", "LA ", "LES ", "ET ", "EL ", "LOS ",
    "Y ",   "DER ", "DIE ", "DAS ", "UND ", "IL ", "GLI ", "E ",
};

// The entries are compared exactly as written, misspellings included.
const char* const kGenreRejects[9] = {"",        "GENRE",  "CLASSICAL", "SPEECH",   "OPERA",
                                      "CHAMBER MUSIC", "SONATA", "SYMPHONY", "CLASSIQUE"};
const char* const kAlbumRejects[16] = {
    "",          "ALBUM",        "TITLE",         "UNTITLED",        "UNKNOWN",
    "UNDEFINED", "UNTITLED ALBUM", "UNKOWN ALBUM", "UNDEFINED ALBUM", "TITRE",
    "SANS TITRE", "INCONNU",     "INDEFINI",      "ALBUM SANS TITRE", "ALBUM INCONNU",
    "ALBUM INDEFINI"};
const char* const kArtistRejects[15] = {
    "",         "ARTIST",   "UNKNOWN",          "UNDEFINED", "UNKOWN ARTIST",
    "UNDEFINED ARTIST", "VARIOUS", "VARIOUS ARTISTS", "ARTISTE", "INCONNU",
    "INDEFINI", "ARTISTE INDEFINI", "DIVERS", "DIVERS ARTISTES", "ARTISTES DIVERS"};
const char* const kTitleRejects[19] = {
    "",           "TITLE",         "UNTITLED",       "TRACK",           "UNKNOWN",
    "UNDEFINED",  "UNKOWN TITLE",  "UNDEFINED TITLE", "UNKOWN TRACK",   "UNDEFINED TRACK",
    "TITRE",      "SANS TITRE",    "PISTE",          "INCONNU",         "INDEFINI",
    "TITRE INCONNU", "TITRE INDEFINI", "PISTE INCONNUE", "PISTE INDEFINIE"};

namespace {

template <size_t N>
bool InList(const char* text, const char* const (&list)[N]) {
  // An exact byte comparison of the normalised text, so the empty entry in each list rejects a
  // field left blank.
  for (const char* entry : list) {
    if (strcmp(text, entry) == 0) return true;
  }
  return false;
}

// The FNV-1a 64-bit offset basis and prime, as the header describes the hash.
constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// The returned state feeds the next call, so the key hashed is artist, line feed, title, line
// feed; the separator keeps artist "AB" with title "C" apart from artist "A" with title "BC".
uint64_t Fnv1a(uint64_t state, const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    state = (state ^ *p) * kFnvPrime;
  }
  return (state ^ 0x0A) * kFnvPrime;  // each value ends with a line feed in the key
}

}  // namespace

const char* RewriteArtist(const char* artist, char (&first)[kTagTextSize],
                          char (&second)[kTagTextSize]) {
  const char* text = artist;
  size_t length = strlen(artist);
  const char* open = strrchr(artist, '(');
  // Only a ')' at the very end qualifies, and the last '(' is taken: "Beatles (The)" becomes
  // "(The) Beatles ", with the space before '(' kept at the end; snprintf cuts the result to 255
  // bytes.
  if (length > 0 && artist[length - 1] == ')' && open != nullptr) {
    snprintf(first, sizeof first, "%s %.*s", open, int(open - artist), artist);
    text = first;
  }
  // Works on the result of the step above: "Beatles, The" becomes ", The Beatles", comma included,
  // and is left to normalisation.
  if (const char* comma = strrchr(text, ',')) {
    snprintf(second, sizeof second, "%s %.*s", comma, int(comma - text), text);
    text = second;
  }
  return text;
}

void StripNoiseWords(char* text) {
  for (const char* word : kNoiseWords) {
    const size_t length = strlen(word);
    for (;;) {
      // The search restarts at the start of the text after each removal, so repeated leading words
      // go one by one: "THE THE BAND" becomes "BAND". A final word has no trailing space, so it is
      // never matched.
      char* found = strstr(text, word);
      if (found == nullptr) break;
      // Only the first occurrence counts: inside a longer word it ends the search for W.
      if (found != text && found[-1] != ' ') break;
      // Moves the tail, including its NUL, over the word, dropping the word together with its
      // space.
      memmove(found, found + length, strlen(found + length) + 1);
    }
  }
}

namespace {

// The normalised artist and title that the track ID hashes.
void NormaliseArtistAndTitle(const char* artist, const char* title,
                             char (&normalisedArtist)[kTagTextSize],
                             char (&normalisedTitle)[kTagTextSize]) {
  char first[kTagTextSize], second[kTagTextSize];
  NormaliseName(RewriteArtist(artist, first, second), normalisedArtist, kTagTextSize);
  StripNoiseWords(normalisedArtist);
  NormaliseName(title, normalisedTitle, kTagTextSize);
  StripNoiseWords(normalisedTitle);
}

void HashArtistAndTitle(const char* artist, const char* title, uint8_t id[kTrackIdSize]) {
  const uint64_t hash = Fnv1a(Fnv1a(kFnvOffsetBasis, artist), title);
  // Most significant byte first: id[0] holds bits 63..56 of the hash and id[7] holds bits 7..0.
  for (int i = 0; i < kTrackIdSize; ++i) id[i] = uint8_t(hash >> (56 - 8 * i));
}

}  // namespace

int IdentifyTrack(const TrackMetadata& record, TrackIdentity& identity) {
  // Reset first, so an accepted record reads null here even when the struct held an earlier
  // rejection.
  identity.rejectedBy = nullptr;
  NormaliseName(record.genre, identity.genre, sizeof identity.genre);
  NormaliseName(record.album, identity.album, sizeof identity.album);
  // The genre is checked only as normalised, while album, artist and title lose noise words first:
  // an album normalised to "THE ALBUM" is checked as "ALBUM" and rejected.
  StripNoiseWords(identity.album);
  NormaliseArtistAndTitle(record.artist, record.title, identity.artist, identity.title);

  // The first list that matches names the rejection, and later fields are not checked.
  if (InList(identity.genre, kGenreRejects)) identity.rejectedBy = "genre";
  else if (InList(identity.album, kAlbumRejects)) identity.rejectedBy = "album";
  else if (InList(identity.artist, kArtistRejects)) identity.rejectedBy = "artist";
  else if (InList(identity.title, kTitleRejects)) identity.rejectedBy = "title";
  // A rejected identity leaves id unwritten.
  if (identity.rejectedBy != nullptr) return -1;

  HashArtistAndTitle(identity.artist, identity.title, identity.id);
  return 0;
}

void TrackIdOfNames(const char* artist, const char* title, uint8_t id[kTrackIdSize]) {
  char normalisedArtist[kTagTextSize], normalisedTitle[kTagTextSize];
  // The same normalisation as IdentifyTrack, but genre and album are ignored and no reject list
  // applies, so even an "UNKNOWN" title gets an ID.
  NormaliseArtistAndTitle(artist, title, normalisedArtist, normalisedTitle);
  HashArtistAndTitle(normalisedArtist, normalisedTitle, id);
}

int ComputeTrackId(const TrackMetadata& record, uint8_t id[kTrackIdSize]) {
  // The identity is local, so a rejection leaves the caller's id untouched.
  TrackIdentity identity;
  if (IdentifyTrack(record, identity) != 0) return -1;
  memcpy(id, identity.id, kTrackIdSize);
  return 0;
}

}  // namespace brek::zomelo
