side=server port=15506 cmd=iperf -s -B 127.0.0.1 -p 15506 -e -i 1
exit=0
