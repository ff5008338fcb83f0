"""The MQTT bridge against a real Mosquitto on a free loopback port and the
simulated bus on the virtual cable: discovery and states, commands, a station's
and the bridge's availability, a broker that restarts, Home Assistant's birth,
three bridges into one broker."""

import dataclasses
import getpass
import json
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import zul_mew
from zul_mew_tools.cable import NullModemCable
from zul_mew_tools.plant import Line, Point, Station, TagFile, discovered
from zul_mew_tools.reconnect import ReconnectingChannel
from zul_mew_tools.sim import SimBus

mqtt = pytest.importorskip("paho.mqtt.client", reason="paho-mqtt is missing: the mqtt extra")
from paho.mqtt.enums import CallbackAPIVersion  # noqa: E402

from zul_mew_tools.bridge import Bridge, Broker, Topics  # noqa: E402
from zul_mew_tools.bridge.discovery import configs  # noqa: E402
from zul_mew_tools.bridge.session import RECONNECT_DELAY, check_names  # noqa: E402

MOSQUITTO = shutil.which("mosquitto") or shutil.which("mosquitto", path="/usr/sbin")
needs_broker = pytest.mark.skipif(
    MOSQUITTO is None, reason="mosquitto is missing: tools/bridge-deps.sh installs it"
)

# What a scan finds on the simulated bus: two XY stations, an axis and an analogue one.
FOUND = [(1, "XY", "1.03"), (2, "XY", "1.03"), (3, "axis", "2.01"), (4, "analogue", "3.00")]
# Per XY station X0..XF, Y0..YF, WX0 and WY0; S0 and S1 for the others.
POINTS = 2 * 34 + 2 * 2


def within(check, seconds=10.0):
    """Waits, bounded, until ``check()`` holds; a loaded machine gets ten seconds."""
    deadline = time.monotonic() + seconds
    while not check():
        assert time.monotonic() < deadline, "not in time"
        time.sleep(0.02)


class Mosquitto:
    """A broker of the test's own on a free loopback port, with no persistence:
    killed and started again, it comes back empty."""

    def __init__(self, directory, settings="allow_anonymous true\n"):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        self.config = directory / "mosquitto.conf"
        # Started as root, it would read its files as another user: it stays the test's.
        self.config.write_text(
            f"listener {self.port} 127.0.0.1\npersistence false\n"
            f"user {getpass.getuser()}\n{settings}"
        )
        self.log = directory / "mosquitto.log"
        self.url = f"mqtt://127.0.0.1:{self.port}"
        self.process = None

    def start(self):
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(
                [MOSQUITTO, "-c", str(self.config)], stdout=log, stderr=subprocess.STDOUT
            )
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                assert self.process.poll() is None, self.log.read_text()
                assert time.monotonic() < deadline, "mosquitto did not listen in time"
                time.sleep(0.02)

    def kill(self):
        self.process.kill()
        self.process.wait(timeout=10)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.kill()


class Subscriber:
    """A client of the broker that keeps what it hears: every message in order,
    and the last payload of each topic."""

    def __init__(self, port, topic="#", ca_file=None):
        self.messages = []
        self.last = {}
        self._lock = threading.Lock()
        subscribed = threading.Event()
        self.client = mqtt.Client(CallbackAPIVersion.VERSION2)
        self.client.on_connect = lambda client, *_: client.subscribe(topic, qos=1)
        self.client.on_subscribe = lambda *_: subscribed.set()
        self.client.on_message = self._heard
        if ca_file is not None:
            self.client.tls_set(ca_certs=ca_file)
            self.client.username_pw_set("ha", "secret")
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        assert subscribed.wait(10), "the broker did not take the subscription"

    def _heard(self, client, userdata, message):
        with self._lock:
            payload = message.payload.decode()
            self.messages.append((message.topic, payload, message.retain))
            if payload:
                self.last[message.topic] = payload

    def of(self, topic):
        with self._lock:
            return self.last.get(topic)

    def heard(self, check=lambda topic, payload, retain: True):
        with self._lock:
            return [message for message in self.messages if check(*message)]

    def publish(self, topic, payload, retain=False):
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish(5)

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()


@pytest.fixture
def broker(tmp_path):
    server = Mosquitto(tmp_path)
    server.start()
    yield server
    server.stop()


@pytest.fixture
def listen(broker):
    """Subscribers to the test's broker, each closed when the test ends."""
    made = []

    def start(topic="#"):
        made.append(Subscriber(broker.port, topic))
        return made[-1]

    yield start
    for subscriber in made:
        subscriber.close()


def plant(port, interval=0.1):
    """What a scan of the simulated bus on ``port`` suggests, read quickly."""
    tags = discovered(Line(port, query_timeout=0.1), FOUND)
    stations = tuple(dataclasses.replace(each, interval=interval) for each in tags.stations)
    return TagFile(tags.line, stations)


TAGS = plant("/dev/null")


class Bus:
    """The simulated bus on a cable that can be pulled, riding it out."""

    def __init__(self):
        self.cable = NullModemCable(links=True)
        port = self.cable.ports[0]
        channel = ReconnectingChannel(lambda: zul_mew.MewSerial(port=port), port, first_wait=0.05)
        self.sim = SimBus.with_layout(channel)
        self.sim.start()
        self.port = self.cable.ports[1]

    def close(self):
        self.sim.close()
        self.cable.close()


@pytest.fixture
def bridged(broker):
    """Starts bridges, each on a simulated bus of its own, and stops them all."""
    made = []

    def start(root="zul_mew", **options):
        bus = Bus()
        made.append(bus)
        options.setdefault("reconnect_delay", (1, 1))
        bridge = Bridge(plant(bus.port), Broker("127.0.0.1", broker.port), root=root, **options)
        made.append(bridge)
        bridge.start()
        return bridge, bus

    yield start
    for each in reversed(made):
        each.stop() if isinstance(each, Bridge) else each.close()


def everything(subscriber, root="zul_mew"):
    """Whether every retained topic of a bridge on the simulated bus has come,
    with the bridge and every station online."""
    topics = Topics(root)
    expected = {topic for topic, _ in configs(topics, TAGS)}
    expected |= {topics.state(each.number, p.name) for each in TAGS.stations for p in each.points}
    online = [topics.status, *(topics.availability(n) for n, *_ in FOUND)]
    return expected <= subscriber.last.keys() and all(
        subscriber.of(topic) == "online" for topic in online
    )


# -- the parts a host builds on


@pytest.mark.parametrize(
    "url, taken",
    [
        ("mqtt://plant.example", Broker("plant.example", 1883)),
        ("mqtt://ha@10.0.0.5:1884", Broker("10.0.0.5", 1884, user="ha")),
        ("mqtts://[::1]", Broker("::1", 8883, tls=True)),
        ("mqtt://ha:secret@host", "no password in the broker's URL"),
        ("http://host", "mqtt://[USER@]HOST[:PORT] or mqtts://"),
        ("mqtt://host:99999", "port is a number from 1 to 65535"),
        ("mqtt://host/topic", "mqtt://[USER@]HOST[:PORT], not"),
    ],
    ids=["host", "user-and-port", "tls-ipv6", "password", "scheme", "port", "path"],
)
def test_a_broker_url_names_host_port_user_and_tls_and_never_a_password(url, taken):
    if isinstance(taken, Broker):
        assert Broker.from_url(url) == taken
    else:
        with pytest.raises(ValueError, match=re.escape(taken)):
            Broker.from_url(url)


@pytest.mark.parametrize(
    "point, component, keys",
    [
        (Point("door", "X3"), "binary_sensor", {"payload_on": "ON", "payload_off": "OFF"}),
        (Point("lamp", "Y1", writable=True), "switch", {"command_topic": "r/7/lamp/set"}),
        (
            Point("oil", "DT100", "i16", scale=0.1, unit="°C"),
            "sensor",
            {"unit_of_measurement": "°C", "state_class": "measurement"},
        ),
        (
            Point("setpoint", "DT0", "i16", scale=0.5, offset=10, writable=True),
            "number",
            {"min": -16374, "max": 16393.5, "step": 0.5, "command_topic": "r/7/setpoint/set"},
        ),
        (
            Point("flow", "DT2", "u32", writable=True),
            "number",
            {"min": 0, "max": 4294967295, "step": 1},
        ),
    ],
    ids=["input", "output", "measurement", "scaled-number", "u32-number"],
)
def test_each_point_is_discovered_as_its_kind_of_entity(point, component, keys):
    station = Station(7, (point,), name="press", kind="XY", firmware="1.03")
    [(topic, text)] = configs(Topics("r", "ha"), TagFile(Line("/dev/null"), (station,)))
    config = json.loads(text)
    assert topic == f"ha/{component}/r_7/{point.name}/config"
    device = {"identifiers": ["r_7"], "name": "press", "model": "XY station", "sw_version": "1.03"}
    name = point.name
    common = {"state_topic": f"r/7/{name}", "unique_id": f"r_7_{name}", "device": device}
    assert {**common, **keys, "availability_mode": "all"}.items() <= config.items()
    availability = [each["topic"] for each in config["availability"]]
    assert availability == ["r/bridge/status", "r/7/availability"]
    assert ("command_topic" in config) == point.writable


@pytest.mark.parametrize(
    "name, refused",
    [("availability", "the station's availability has this topic"), ("a/b", "no / + #")],
    ids=["availability", "slash"],
)
def test_a_point_name_that_cannot_be_a_topic_is_refused(name, refused):
    station = Station(1, (Point(name, "X0"),))
    with pytest.raises(ValueError, match=re.escape(f"station 1, point {name!r}: ")):
        check_names(TagFile(Line("/dev/null"), (station,)))


# -- on a real broker


@needs_broker
@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGKILL], ids=["stopped", "killed"])
def test_the_command_publishes_the_bus_it_scanned_and_says_offline_at_its_end(
    broker, listen, cable, ending
):
    bus = SimBus.with_layout(zul_mew.MewSerial(port=cable.ports[0]))
    bus.start()
    command = [sys.executable, "-m", "zul_mew_tools.cli", "bridge", cable.ports[1], "--last", "5"]
    process = subprocess.Popen(
        [*command, "--broker", broker.url],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        subscriber = listen()
        within(lambda: everything(subscriber) and subscriber.of("zul_mew/4/S1"))
        states = {"1/WX0": "261", "2/WX0": "517", "1/X0": "ON", "1/X1": "OFF", "4/S1": "768"}
        assert {topic: subscriber.of(f"zul_mew/{topic}") for topic in states} == states
        analogue = json.loads(subscriber.of("homeassistant/sensor/zul_mew_4/S1/config"))
        assert analogue["device"]["model"] == "analogue station"
        assert analogue["device"]["sw_version"] == "3.00"
        process.send_signal(ending)
        _, errors = process.communicate(timeout=20)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
        bus.close()
    within(lambda: subscriber.of("zul_mew/bridge/status") == "offline")
    stations = {subscriber.of(f"zul_mew/{n}/availability") for n, *_ in FOUND}
    if ending == signal.SIGTERM:
        assert process.returncode == 0, errors
        assert stations == {"offline"}
        assert errors.splitlines()[-1].startswith("bridge: offline, disconnected from mqtt://")
    else:
        # The last will speaks for the bridge; its stations grey out with it.
        assert stations == {"online"}


@needs_broker
@pytest.mark.parametrize(
    "point, payload, stored, state",
    [("Y1", "ON", 0x0002, "ON"), ("Y2", "1", 0x0004, "ON"), ("WY0", "0x00F0", 0x00F0, "240")],
    ids=["switch-on", "switch-one", "word"],
)
def test_a_set_switches_an_output_and_comes_back_as_state(
    bridged, listen, point, payload, stored, state
):
    bridge, bus = bridged()
    subscriber = listen()
    within(lambda: subscriber.of(f"zul_mew/1/{point}") is not None)
    subscriber.publish(f"zul_mew/1/{point}/set", payload)
    within(lambda: subscriber.of(f"zul_mew/1/{point}") == state)
    assert bus.sim.stations[1].words[("Y", 0)] == stored
    assert not subscriber.heard(lambda topic, *_: topic == "zul_mew/bridge/error")


@needs_broker
@pytest.mark.parametrize(
    "station, point, payload, error",
    [
        ("1", "Y1", "maybe", "station 1, point 'Y1': a contact takes on/off"),
        ("1", "X1", "ON", "station 1, point 'X1' is read-only"),
        ("1", "WY0", "70000", "station 1, point 'WY0': 70000 is out of range: u16 takes 0 to"),
        ("1", "Q1", "ON", "station 1 has no point 'Q1'"),
        ("9", "Y1", "ON", "no station 9 in the tag file"),
        ("press", "Y1", "ON", "no station 'press'"),
        ("2", "Y1", "ON", "station 2, point 'Y1' not written: timeout"),
    ],
    ids=["bad-payload", "read-only", "out-of-range", "no-point", "no-station", "name", "silent"],
)
def test_a_command_that_cannot_be_carried_out_writes_nothing_and_is_reported_once(
    bridged, listen, station, point, payload, error
):
    bridge, bus = bridged()
    subscriber = listen()
    within(lambda: everything(subscriber))
    silent = bus.sim.stations.pop(2)  # for a write that cannot reach it
    subscriber.publish(f"zul_mew/{station}/{point}/set", payload)
    errors = lambda: subscriber.heard(lambda topic, *_: topic == "zul_mew/bridge/error")  # noqa: E731
    within(lambda: errors())
    time.sleep(0.3)
    [(_, text, _)] = errors()
    refused = json.loads(text)
    assert refused["error"].startswith(error)
    assert (str(refused["station"]), refused["point"], refused["payload"]) == (
        station,
        point,
        payload,
    )
    assert [each.words.get(("Y", 0), 0) for each in (bus.sim.stations[1], silent)] == [0, 0]


@needs_broker
@pytest.mark.parametrize("loss", ["station", "line"])
def test_a_station_that_goes_silent_goes_offline_alone_and_comes_back(bridged, listen, loss):
    bridge, bus = bridged(longest_wait=0.5)
    subscriber = listen()
    within(lambda: subscriber.of("zul_mew/2/availability") == "online")
    if loss == "station":
        station = bus.sim.stations.pop(2)
        within(lambda: subscriber.of("zul_mew/2/availability") == "offline")
        assert subscriber.of("zul_mew/1/availability") == "online"
        bus.sim.stations[2] = station
    else:
        bus.cable.unplug()
        within(lambda: all(subscriber.of(f"zul_mew/{n}/availability") == "offline" for n in (1, 2)))
        bus.cable.plug()
    within(lambda: everything(subscriber), seconds=15)
    # The bridge kept its session all along; the last known states stayed.
    status = subscriber.heard(lambda topic, *_: topic == "zul_mew/bridge/status")
    assert [payload for _, payload, _ in status] == ["online"]
    assert subscriber.of("zul_mew/2/WX0") == "517"


@needs_broker
def test_a_broker_killed_and_restarted_has_everything_retained_back_within_5_s(
    broker, bridged, listen
):
    bridge, bus = bridged(reconnect_delay=RECONNECT_DELAY)
    first = listen()
    within(lambda: everything(first))
    broker.kill()
    # The bridge keeps polling while the broker is away: the state it brings back is today's.
    bus.sim.stations[1].words[("X", 0)] |= 0x0008
    time.sleep(0.5)
    broker.start()
    back = time.monotonic()
    subscriber = listen()
    within(lambda: everything(subscriber) and subscriber.of("zul_mew/1/X3") == "ON")
    assert time.monotonic() - back <= 5.0
    # Commands work again: the subscription was made anew.
    subscriber.publish("zul_mew/1/Y0/set", "ON")
    within(lambda: subscriber.of("zul_mew/1/Y0") == "ON")


@needs_broker
def test_home_assistants_birth_makes_the_bridge_announce_everything_again(bridged, listen):
    subscriber = listen()
    # A birth kept by the broker is an old one: the bridge hears it as it subscribes.
    subscriber.publish("homeassistant/status", "online", retain=True)
    bridged()
    within(lambda: everything(subscriber))
    subscriber.publish("homeassistant/status", "offline")  # Home Assistant's last will
    announced = lambda: subscriber.heard(lambda topic, _, retain: topic.endswith("/config"))  # noqa: E731
    time.sleep(0.3)
    assert len(announced()) == POINTS
    subscriber.publish("homeassistant/status", "online")
    within(lambda: len(announced()) == 2 * POINTS)


@needs_broker
def test_three_bridges_on_three_buses_under_three_roots_share_one_broker(bridged, listen):
    subscriber = listen()
    roots = ("hall_a", "hall_b", "hall_c")
    for root in roots:
        bridged(root=root)
    within(lambda: all(everything(subscriber, root) for root in roots))
    found = [
        json.loads(payload) for topic, payload in subscriber.last.items() if "/config" in topic
    ]
    assert len({config["unique_id"] for config in found}) == 3 * POINTS
    assert {subscriber.of(f"{root}/2/WX0") for root in roots} == {"517"}


@pytest.fixture
def tls_broker(tmp_path):
    """A broker on TLS, with a certificate of a CA of the test's own, and one user."""
    openssl = shutil.which("openssl")
    if openssl is None:
        pytest.skip("openssl is missing: it makes the test's certificates")
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    (tmp_path / "names").write_text("subjectAltName=IP:127.0.0.1\n")
    for command in (
        ["req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=test CA"],
        ["req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"],
        ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key"]
        + ["-CAcreateserial", "-out", "server.pem", "-extfile", "names"],
    ):
        subprocess.run([openssl, *command], cwd=tmp_path, check=True, capture_output=True)
    passwords = shutil.which("mosquitto_passwd") or shutil.which("mosquitto_passwd", "/usr/sbin")
    subprocess.run([passwords, "-b", "-c", str(tmp_path / "passwords"), "ha", "secret"], check=True)
    server = Mosquitto(
        tmp_path,
        f"allow_anonymous false\npassword_file {tmp_path / 'passwords'}\n"
        f"cafile {tmp_path / 'ca.pem'}\ncertfile {tmp_path / 'server.pem'}\n"
        f"keyfile {tmp_path / 'server.key'}\n",
    )
    server.start()
    yield server, str(tmp_path / "ca.pem")
    server.stop()


@needs_broker
@pytest.mark.parametrize("password", ["secret", "guess"], ids=["right", "wrong"])
def test_a_bridge_logs_in_over_tls_and_a_wrong_password_is_refused(tls_broker, cable, password):
    server, ca_file = tls_broker
    broker = Broker.from_url(f"mqtts://ha@127.0.0.1:{server.port}", password, ca_file)
    bridge = Bridge(plant(cable.ports[1]), broker)
    if password != "secret":
        with pytest.raises(ConnectionError, match="refused the bridge: Not authorized"):
            bridge.start()
        return
    bus = SimBus.with_layout(zul_mew.MewSerial(port=cable.ports[0]))
    bus.start()
    subscriber = Subscriber(server.port, ca_file=ca_file)
    try:
        with bridge:
            within(lambda: everything(subscriber))
    finally:
        subscriber.close()
        bus.close()
