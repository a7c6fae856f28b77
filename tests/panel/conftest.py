# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

from panel_harness import Session  # noqa: E402


@pytest.fixture(scope="module")
def session():
    """A Tavro (board 1, index 0, at 1-1: 32 lines, 3 counter blocks) and a
    Brodny (board 2, index 1, at 1-2: 16 lines, no counters), with a panel on
    them; the panel names each by its location."""
    sim = Session()
    sim.panel = sim.start_panel()
    yield sim
    sim.close()


@pytest.fixture
def panel(session):
    return session.panel


@pytest.fixture
def fresh():
    """A session of its own (for tests that unplug boards or restart the panel)."""
    sims = []

    def make(**kwargs):
        sim = Session(**kwargs)
        sims.append(sim)
        return sim

    yield make
    for sim in sims:
        sim.close()
