#!/usr/bin/python3
"""The warning box of a failed graphics card on a real X display: the box
test of test_importer_ui on a private Xvfb with Qt's xcb platform, where it
also finds the box with xdotool and keeps a screenshot."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from xvfb_util import Display  # noqa: E402

for tool in ('Xvfb', 'xdotool', 'import'):
    if not shutil.which(tool):
        print('%s not installed (scripts/install-deps installs it): the box is not looked for' % tool)
        sys.exit(77)
env = dict(os.environ, QT_QPA_PLATFORM='xcb')
test = os.path.join(os.environ['VX_BIN'], 'test_importer_ui')
with Display('1280x720x24', reuse=False) as d:
    sys.exit(subprocess.run([test, '--gtest_filter=imp_notice_box.*'], env=d.env(env), timeout=600).returncode)
