side=server port=15746 cmd=iperf -s -B 127.0.0.1 -p 15746 -e -i 1 --permit-key=abcd1234
exit=0
