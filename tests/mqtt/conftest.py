# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

from mqtt_harness import Broker, Session  # noqa: E402


@pytest.fixture
def broker():
    server = Broker()
    yield server
    server.close()


@pytest.fixture
def sim():
    """A Tavro at 1-1 (32 lines, 3 counter blocks); more with sim.send('plug ...')."""
    sessions = []

    def make(boards=("tavro:programmed@1-1",)):
        session = Session(boards)
        sessions.append(session)
        return session

    yield make
    for session in sessions:
        session.close()
