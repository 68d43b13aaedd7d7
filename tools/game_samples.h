// The game models among the bundled samples, as whole files:
//   actor_ogf    OGF v4 character (animated skeleton): five bones from bip01_pelvis, a body of
//                two-bone vertices and a head of one-bone vertices, motions "idle" and "walk"
//   stalker_ogf  OGF v4 character with the 45-bone skeleton of Shadow of Chernobyl, a token
//                body and a reference to its motion file
//   barrel_ogf   OGF v4 static model: an eight-sided barrel
//   grass_dm     detail model: two crossed quads of grass
#pragma once

#include <cstdint>
#include <vector>

namespace brakka {

std::vector<uint8_t> actor_ogf();
std::vector<uint8_t> stalker_ogf();
std::vector<uint8_t> barrel_ogf();
std::vector<uint8_t> grass_dm();

}  // namespace brakka
