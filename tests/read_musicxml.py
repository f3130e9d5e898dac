#!/usr/bin/env python3
"""Reads a partwise MusicXML file back: one line per note or rest, tied notes joined.

A note prints as "STEP ALTER OCTAVE LENGTH", a rest as "r LENGTH"; LENGTH is in
whole notes as a fraction in lowest terms (a quarter is 1/4)."""
import sys
import xml.etree.ElementTree as ElementTree
from fractions import Fraction


def main(path):
    root = ElementTree.parse(path).getroot()
    divisions = None
    lines = []
    tied_on = False
    for measure in root.iter("measure"):
        for element in measure:
            if element.tag == "attributes" and element.find("divisions") is not None:
                divisions = int(element.find("divisions").text)
            if element.tag != "note":
                continue
            length = Fraction(int(element.find("duration").text), 4 * divisions)
            pitch = element.find("pitch")
            ties = {tie.get("type") for tie in element.findall("tie")}
            if pitch is None:
                lines.append(["r", length])
            elif tied_on and "stop" in ties:
                lines[-1][-1] += length
            else:
                alter = pitch.find("alter")
                lines.append([pitch.find("step").text, alter.text if alter is not None else "0",
                              pitch.find("octave").text, length])
            tied_on = "start" in ties
    for line in lines:
        print(" ".join(str(part) for part in line))


if __name__ == "__main__":
    main(sys.argv[1])
